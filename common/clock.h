// common/clock.h - the clock-and-sleep seam.
//
// Every reading of the current time (timestamps, due times of timed
// pages, the queue listing) and every wait that a test must not sit
// through (the 5 s and 5 min pacing of paged's main loop, the 40 s and
// 180 s queue tasks, the 60 s idle-event wait) goes through the Clock
// installed here.  Programs use the system clock; tests install a fake
// that returns a chosen time and lets waits pass at once.
//
// Threads: any thread.  SetClock must be called while no other thread
// uses the clock (at start-up or between tests).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>

class Clock {
 public:
  virtual ~Clock() = default;

  // Current calendar time.
  virtual time_t Now() = 0;

  // A millisecond counter that only moves forwards (the modem layer's
  // time-outs and pauses are measured with it); its origin is arbitrary.
  virtual int64_t MonotonicMs() = 0;

  // Waits until ready() is true or ms milliseconds have passed, with
  // lock held on entry and on return (as condition_variable::wait_for).
  // Returns ready().  ms < 0 waits without a limit.
  virtual bool WaitFor(std::condition_variable &cv, std::unique_lock<std::mutex> &lock, long ms,
                       const std::function<bool()> &ready) = 0;

  // Sleeps ms milliseconds (nothing can wake it early).
  virtual void SleepMs(long ms) = 0;
};

// The clock in use: the system clock unless a test installed another.
Clock &CurrentClock();

// Installs clock (nullptr restores the system clock).  Not owned.
void SetClock(Clock *clock);

// Current local broken-down time from CurrentClock().
struct tm LocalNow();

// Local broken-down time of t.
struct tm LocalTime(time_t t);
