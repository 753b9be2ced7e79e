/*
 * Keeps the posted flag under mutex_; Post wakes every waiter, and Wait returns once the flag is
 * set or the time-out passes.
 */
#include "common/event.h"

#include "common/clock.h"

void Event::Reset() {
  std::lock_guard<std::mutex> hold(mutex_);
  posted_ = false;
}

void Event::Post() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    posted_ = true;
  }
  cv_.notify_all();
}

bool Event::IsPosted() {
  std::lock_guard<std::mutex> hold(mutex_);
  return posted_;
}

bool Event::Wait(long ms) {
  std::unique_lock<std::mutex> hold(mutex_);
  return CurrentClock().WaitFor(cv_, hold, ms, [this] { return posted_; });
}
