#include "server/queue_tasks.h"

#include <mutex>

#include "common/clock.h"
#include "common/format.h"
#include "common/text.h"

#include "server/at_file.h"
#include "server/at_queue.h"
#include "server/now_queue.h"
#include "server/queue.h"

namespace {

constexpr long kIdleWaitMs = 60000;  // AT task: wait for the request service to be idle
constexpr long kAtScanMs = 40000;    // AT task: pause between scans
constexpr long kAtSaveMs = 180000;   // at.dat saver: pause between saves

}  // namespace

int AtQueuePass(ServerState &s) {
  int moved = 0;
  AtEntry seen;
  for (int i = 0; i < kAtSlots; ++i) {
    if (s.stopEvent.IsPosted()) break;
    {
      std::lock_guard<CheckedMutex> hold(s.atLock);
      if (!AtEntryDueLocked(s, i)) continue;
      seen = s.at[static_cast<size_t>(i)];
    }
    // Not under atLock: a pipe thread handling a request holds requestLock
    // and may need atLock before it posts the event.
    s.requestIdleEvent.Wait(kIdleWaitMs);

    std::lock_guard<CheckedMutex> hold(s.atLock);
    // Once paged is stopping, the queues stay as they are: what is in the
    // NOW queue then is kept in the AT queue and saved.
    if (s.stopEvent.IsPosted()) break;
    // A request may have deleted the entry, or reused its slot, meanwhile.
    const AtEntry &entry = s.at[static_cast<size_t>(i)];
    if (entry.inUse == 0 || !SameAtEntry(entry, seen)) continue;
    if (QueuePageIfRoom(s, entry.name, entry.message, false) == kQueueNoRoom) {
      // Kept for the next pass; said once per entry, not on every pass.
      uint8_t &logged = s.atWaitLogged[static_cast<size_t>(i)];
      if (logged == 0) {
        char shown[kRecipientCapacity];
        CopyPrintable(shown, sizeof shown, entry.name);
        ShowAndLog("%t Now queue is full: timed page for %s waits in the AT queue\n", shown);
        logged = 1;
      }
      continue;
    }
    ClearAtEntryLocked(s, i);  // moved, or gone when its recipient is unknown
    ++moved;
  }
  return moved;
}

int KeepNowPagesInAtQueue(ServerState &s) {
  const DueTime due = DueTimeOf(CurrentClock().Now());
  int kept = 0;
  std::lock_guard<CheckedMutex> holdAt(s.atLock);
  std::lock_guard<CheckedMutex> holdNow(s.nowLock);
  PageItem page;
  while (NowTakeLocked(s, page.pageId, sizeof page.pageId, page.name, sizeof page.name,
                       page.message, sizeof page.message) == 0) {
    const int index = FirstFreeAtEntryLocked(s);
    if (index < 0) {
      char shown[kNameCapacity];
      CopyPrintable(shown, sizeof shown, page.name);
      ShowAndLog("%t Error: AT queue is full - page for %s not kept\n", shown);
      continue;
    }
    FillAtEntryLocked(s, index, page.name, page.pageId, page.message, due);
    ++kept;
  }
  if (kept > 0) ShowAndLog("%t Kept %d pages of the NOW queue in the AT queue\n", kept);
  return kept;
}

void AtQueueTask(ServerState *s) {
  for (;;) {
    AtQueuePass(*s);
    DebugPrint(*s, "|");
    if (s->stopEvent.Wait(kAtScanMs)) break;
  }
}

void ChangedAtTask(ServerState *s) {
  for (;;) {
    SaveAtFile(*s);
    if (s->stopEvent.Wait(kAtSaveMs)) break;
    DebugPrint(*s, "@");
  }
}
