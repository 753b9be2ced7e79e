// common/event.h - an event semaphore: reset, post, and wait with a
// time-out, the way paged's RequestIdleEvent and its stop signal work.
//
// Waits go through the clock seam (common/clock.h), so a test clock
// decides how long a wait lasts.  Any thread may call any routine.
#pragma once

#include <condition_variable>
#include <mutex>

class Event {
 public:
  void Reset();
  void Post();
  bool IsPosted();
  // Waits until the event is posted or ms milliseconds passed (ms < 0:
  // no limit).  Returns true when it was posted.
  bool Wait(long ms);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool posted_ = false;  // guarded by mutex_
};
