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
  void Record(long ms) {
    std::lock_guard<std::mutex> hold(mutex_);
    waits_.push_back(ms);
    if (ms > 0) now_ += ms / 1000;
  }

  std::mutex mutex_;
  time_t now_;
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
