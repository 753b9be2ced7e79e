/*
 * Serves the dispatching thread. The head queries resolve the NOW queue's front page to a person
 * and a system under nowLock. TakeNextPage removes that page while recording its system.
 * SendNextPage and DispatchPass use these to pick a delivery procedure and loop over the queue.
 * Each public routine holds nowLock only for its own call, so consecutive queries lock separately.
 */
#include "engine/dispatch.h"

#include <mutex>

#include "common/config.h"
#include "common/format.h"
#include "common/text.h"
#include "engine/numeric.h"
#include "engine/script.h"
#include "engine/tap.h"
#include "engine/tap_manual.h"
#include "engine/ucp.h"
#include "server/now_queue.h"

namespace {

// The person of the head page: by name, else by PageID.  Caller holds
// nowLock.
int32_t HeadRecipientLocked(ServerState &s) {
  // An empty queue gives -1, the same as a person missing from the directory.
  const PageItem *head = NowPageLocked(s, 0);
  if (head == nullptr) return -1;
  return FindPerson(s.config, head->name, head->pageId);
}

// The system serving the head page's person.  Caller holds nowLock.
int32_t HeadSystemLocked(ServerState &s) {
  return SystemOfPerson(s.config, HeadRecipientLocked(s));
}

bool HeadWaiting(ServerState &s) {
  return NowQueueCount(s) > 0;
}

}  // namespace

int TakeNextPage(ServerState &s, char *pageId, size_t pageIdCapacity, char *name,
                 size_t nameCapacity, char *message, size_t messageCapacity) {
  std::lock_guard<CheckedMutex> hold(s.nowLock);
  if (NowEmptyLocked(s)) return 1;
  // The system is recorded before the page leaves, while it is still the head; SameSystemNext
  // later compares the new head against this value, which may be -1.
  s.takenPageSystem = HeadSystemLocked(s);
  return NowTakeLocked(s, pageId, pageIdCapacity, name, nameCapacity, message, messageCapacity);
}

int32_t HeadRecipient(ServerState &s) {
  std::lock_guard<CheckedMutex> hold(s.nowLock);
  return HeadRecipientLocked(s);
}

int32_t HeadPagerType(ServerState &s) {
  std::lock_guard<CheckedMutex> hold(s.nowLock);
  int32_t person = HeadRecipientLocked(s);
  if (person < 0) return -1;
  return static_cast<int32_t>(s.config.names[static_cast<size_t>(person)].pagerType);
}

int32_t HeadSystem(ServerState &s) {
  std::lock_guard<CheckedMutex> hold(s.nowLock);
  return HeadSystemLocked(s);
}

int SameSystemNext(ServerState &s) {
  std::lock_guard<CheckedMutex> hold(s.nowLock);
  int32_t system = HeadSystemLocked(s);
  // No waiting page (or one without a system) is never "the same system",
  // even when the page taken last had no system either.
  if (system < 0) return 0;
  return system == s.takenPageSystem ? 1 : 0;
}

void ClearNowQueue(ServerState &s) {
  std::lock_guard<CheckedMutex> hold(s.nowLock);
  NowClearLocked(s);
}

int SendNextPage(ServerState &s) {
  // The unknown recipient's page is taken into the current-page buffers and so dropped, and the 1
  // returned ends the current DispatchPass.
  if (HeadRecipient(s) < 0) {
    LogOnly("%t Error: Person not found in list\n");
    TakeNextPage(s, s.currentPageId, sizeof s.currentPageId, s.currentName, sizeof s.currentName,
                 s.currentMessage, sizeof s.currentMessage);
    return 1;
  }
  int32_t type = HeadPagerType(s);
  s.currentSystem = HeadSystem(s);
  if (s.currentSystem < 0) {
    LogOnly("%t Error: System not found in list\n");
    TakeNextPage(s, s.currentPageId, sizeof s.currentPageId, s.currentName, sizeof s.currentName,
                 s.currentMessage, sizeof s.currentMessage);
    return 1;
  }
  // A numeric pager goes to DoNumeric before the system's SystemType is looked at.
  if (type == static_cast<int32_t>(PagerType::Numeric)) return DoNumeric(s);

  const SystemEntry &system = s.config.systems[s.currentSystem];
  switch (system.systemType) {
    case SystemType::Tap:
      return DoTapPage(s);
    case SystemType::Script:
      LoadScript(s, system.scriptFileName);
      return DoScr(s);
    case SystemType::TapM:
      return DoTapManualPage(s);
    case SystemType::UCP:
      return DoUCPPage(s);
  }
  // A SystemType outside the four cases returns 1 and leaves the page queued.
  return 1;
}

int DispatchPass(ServerState &s) {
  int result = 0;
  // A nonzero result ends the loop, but abortFlag is checked after every delivery first: on abort
  // the queue is emptied and 0 returned even if that delivery failed.
  while (result == 0 && HeadWaiting(s)) {
    result = SendNextPage(s);
    if (s.abortFlag.load() != 0) {
      ClearNowQueue(s);
      return 0;
    }
  }
  return result;
}
