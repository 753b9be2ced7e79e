// tests/snpp/snpp_test_support.h - a clock for tests whose replies
// travel over real sockets: its waits last until their condition holds
// (bounded by a real 20 s), so a reply is never missed however slow the
// machine; once told to become impatient, every wait passes at once, the
// way FakeClock's do.  Every wait asked for is recorded.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "common/clock.h"

class PatientClock final : public Clock {
 public:
  time_t Now() override { return 0; }
  int64_t MonotonicMs() override { return 0; }

  bool WaitFor(std::condition_variable &cv, std::unique_lock<std::mutex> &lock, long ms,
               const std::function<bool()> &ready) override {
    if (ready()) return true;
    Record(ms);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ready() && !impatient_ && std::chrono::steady_clock::now() < limit) {
      cv.wait_for(lock, std::chrono::milliseconds(10));
    }
    bool answered = ready();
    if (!answered) {
      std::lock_guard<std::mutex> hold(mutex_);
      ++unanswered_;
    }
    return answered;
  }

  void SleepMs(long ms) override { Record(ms); }

  // From now on every wait passes at once (any thread).
  void BecomeImpatient() { impatient_ = true; }

  // Every wait asked for, in ms, in order.
  std::vector<long> Waits() {
    std::lock_guard<std::mutex> hold(mutex_);
    return waits_;
  }

  // Waits that ended without their condition (ran their course).
  size_t Unanswered() {
    std::lock_guard<std::mutex> hold(mutex_);
    return unanswered_;
  }

 private:
  void Record(long ms) {
    std::lock_guard<std::mutex> hold(mutex_);
    waits_.push_back(ms);
  }

  std::atomic<bool> impatient_{false};
  std::mutex mutex_;
  std::vector<long> waits_;
  size_t unanswered_ = 0;
};
