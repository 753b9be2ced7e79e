#include "server/mainloop.h"

#include "common/format.h"
#include "common/text.h"
#include "engine/dispatch.h"
#include "server/now_queue.h"

long MainLoopIteration(ServerState &s, const MainLoopSteps &steps) {
  // Until a dispatch pass is plugged in, queued pages stay where they are
  // and nothing counts as a failure.
  if (steps.dispatchPass != nullptr && NowQueueCount(s) > 0) {
    if (steps.releasePort != nullptr) steps.releasePort(s);
    if (steps.dispatchPass(s) != 0) {
      ++s.failureCount;
    } else {
      s.failureCount = 0;
    }
    if (steps.retakePort != nullptr) steps.retakePort(s);
  }

  DebugPrint(s, ".");

  // Pacing: three retries 5 s apart, then three 5-minute waits; after the
  // seventh failed pass in a row the oldest page is given up.
  if (s.failureCount < kFailuresBeforeLongPause) return kPauseShortMs;
  if (s.failureCount == kFailuresBeforeLongPause) {
    ShowAndLog("%t Waiting 5 minutes to page - There has been 4 Errors\n");
    return kPauseLongMs;
  }
  if (s.failureCount < kFailuresBeforeDrop) return kPauseLongMs;

  if (TakeNextPage(s, s.currentPageId, sizeof s.currentPageId, s.currentName, sizeof s.currentName,
                   s.currentMessage, sizeof s.currentMessage) == 0) {
    char shown[sizeof s.currentName];
    CopyPrintable(shown, sizeof shown, s.currentName);
    ShowAndLog("%t Error - Was not able to page: %s\n", shown);
  }
  s.failureCount = 0;
  return kPauseShortMs;
}

void RunMainLoop(ServerState &s, const MainLoopSteps &steps) {
  while (!s.stopEvent.IsPosted()) {
    long pause = MainLoopIteration(s, steps);
    if (s.stopEvent.Wait(pause)) break;
  }
}
