// tests/support/fake_clock.h - a Clock for tests: the time is what the
// test says, every wait passes at once (or as soon as its condition
// holds) and advances the time, and every wait is recorded.
#pragma once

#include <mutex>
#include <vector>

#include "common/clock.h"

class FakeClock final : public Clock {
 public:
  explicit FakeClock(time_t start) : now_(start) {}

  time_t Now() override {
    std::lock_guard<std::mutex> hold(mutex_);
    return now_;
  }
  void Set(time_t t) {
    std::lock_guard<std::mutex> hold(mutex_);
    now_ = t;
  }
  void Advance(long seconds) {
    std::lock_guard<std::mutex> hold(mutex_);
    now_ += seconds;
    ms_ += int64_t{seconds} * 1000;
  }

  // Moves the millisecond counter (and the calendar time with it).
  void AdvanceMs(long ms) { Record(ms, false); }

  int64_t MonotonicMs() override {
    std::lock_guard<std::mutex> hold(mutex_);
    return ms_;
  }

  bool WaitFor(std::condition_variable &, std::unique_lock<std::mutex> &, long ms,
               const std::function<bool()> &ready) override {
    if (ready()) return true;
    Record(ms);
    return ready();
  }

  void SleepMs(long ms) override { Record(ms); }

  // Every wait or sleep asked for, in ms, in order.
  std::vector<long> Waits() {
    std::lock_guard<std::mutex> hold(mutex_);
    return waits_;
  }

 private:
  // Counts ms on the millisecond counter; the calendar time moves by
  // the whole seconds passed, carrying the remainder to the next wait.
  void Record(long ms, bool recordWait = true) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (recordWait) waits_.push_back(ms);
    if (ms <= 0) return;
    ms_ += ms;
    carryMs_ += ms;
    now_ += carryMs_ / 1000;
    carryMs_ %= 1000;
  }

  std::mutex mutex_;
  time_t now_;
  int64_t ms_ = 0;    // the millisecond counter
  long carryMs_ = 0;  // ms not yet counted as a whole second
  std::vector<long> waits_;
};

// Installs a clock for the scope of a test and restores the system clock.
class ScopedClock {
 public:
  explicit ScopedClock(Clock *clock) { SetClock(clock); }
  ~ScopedClock() { SetClock(nullptr); }
};

// A time_t for a local date and time (the tests run with TZ=UTC).
time_t LocalTimeOf(int year, int month, int day, int hour, int minute, int second = 0);
