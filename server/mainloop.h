// server/mainloop.h - paged's main loop: drain the NOW queue with one
// dispatch pass whenever pages wait, count failed passes, and pace the
// loop by the failure count (5 s; 5 minutes after four failures; drop the
// oldest page at seven).
//
// Threads: the main thread only.  failureCount belongs to it; the queue
// is reached through engine/dispatch.h (nowLock).
#pragma once

#include "server/state.h"

constexpr long kPauseShortMs = 5000;
constexpr long kPauseLongMs = 300000;
constexpr int kFailuresBeforeLongPause = 4;
constexpr int kFailuresBeforeDrop = 7;

// What the loop runs around a pass.  dispatchPass returns 0 when the queue
// was emptied, nonzero when a page failed; null leaves queued pages where
// they are.  releasePort/retakePort may be null.
struct MainLoopSteps {
  int (*dispatchPass)(ServerState &s);
  void (*releasePort)(ServerState &s);
  void (*retakePort)(ServerState &s);
};

// One iteration without its pause: the pass when pages wait, the debug
// dot, and the failure-count action.  Returns the pause in ms.
long MainLoopIteration(ServerState &s, const MainLoopSteps &steps);

// Runs iterations, each followed by its pause (a wait on s.stopEvent
// through the clock seam), until s.stopEvent is posted.
void RunMainLoop(ServerState &s, const MainLoopSteps &steps);
