/*
 * Supplies the process clock: CurrentClock returns a test-installed Clock when one is set,
 * otherwise the system clock. SetClock publishes the pointer atomically; LocalNow converts the
 * current clock's time to local broken-down time.
 */
#include "common/clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

class SystemClock final : public Clock {
 public:
  time_t Now() override { return std::time(nullptr); }

  int64_t MonotonicMs() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  bool WaitFor(std::condition_variable &cv, std::unique_lock<std::mutex> &lock, long ms,
               const std::function<bool()> &ready) override {
    // With no limit the wait ends only once ready() holds, so true is returned.
    if (ms < 0) {
      cv.wait(lock, ready);
      return true;
    }
    return cv.wait_for(lock, std::chrono::milliseconds(ms), ready);
  }

  void SleepMs(long ms) override {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
};

SystemClock systemClock;  // trivial constructor: no work at static init
std::atomic<Clock *> installed{nullptr};

}  // namespace

Clock &CurrentClock() {
  // Acquire pairs with the release store in SetClock, so an installed clock is seen fully
  // constructed.
  Clock *clock = installed.load(std::memory_order_acquire);
  return clock != nullptr ? *clock : systemClock;
}

void SetClock(Clock *clock) {
  installed.store(clock, std::memory_order_release);
}

struct tm LocalTime(time_t t) {
  struct tm out {};
  localtime_r(&t, &out);
  return out;
}

struct tm LocalNow() {
  return LocalTime(CurrentClock().Now());
}
