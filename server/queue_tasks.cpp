#include "server/queue_tasks.h"

#include <mutex>

#include "server/at_file.h"
#include "server/at_queue.h"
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
    // A request may have deleted the entry, or reused its slot, meanwhile.
    const AtEntry &entry = s.at[static_cast<size_t>(i)];
    if (entry.inUse == 0 || !SameAtEntry(entry, seen)) continue;
    QueuePage(s, entry.name, entry.message, false);
    ClearAtEntryLocked(s, i);  // gone whatever QueuePage said
    ++moved;
  }
  return moved;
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
