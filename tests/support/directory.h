// tests/support/directory.h - a ServerState owned by a test, and a small
// directory of pager systems, people and groups filled in by hand (no
// page.ini), for tests of the queues, the request service and the main loop;
// and the NOW queue as those tests look at it (through server/now_queue.h).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/text.h"
#include "server/now_queue.h"
#include "server/state.h"

struct StateDeleter {
  void operator()(ServerState *s) const { delete s; }
};
using StatePtr = std::unique_ptr<ServerState, StateDeleter>;

inline int AddSystem(ServerState &s, const char *name, int maxMessageLength) {
  int i = s.config.systemCount++;
  SystemEntry &e = s.config.systems[i];
  CopyField(e.systemName, sizeof e.systemName, name);
  e.maxMessageLength = maxMessageLength;
  return i;
}

inline int AddPerson(ServerState &s, const char *name, const char *pageId, const char *system,
                     PagerType type) {
  int i = s.config.nameCount++;
  NameEntry &e = s.config.names[i];
  CopyField(e.name, sizeof e.name, name);
  CopyField(e.pageId, sizeof e.pageId, pageId);
  CopyField(e.systemName, sizeof e.systemName, system);
  e.pagerType = type;
  return i;
}

inline int AddGroup(ServerState &s, const char *name, const char *members) {
  int i = s.config.groupCount++;
  GroupEntry &e = s.config.groups[i];
  CopyField(e.groupName, sizeof e.groupName, name);
  CopyField(e.members, sizeof e.members, members);
  return i;
}

// Empties the NOW queue and makes slot the one the next page takes.
inline void RestartNowQueue(ServerState &s, int slot) {
  std::lock_guard<CheckedMutex> hold(s.nowLock);
  NowRestartLocked(s, slot);
}

// Empties the NOW queue.
inline void EmptyNowQueue(ServerState &s) {
  std::lock_guard<CheckedMutex> hold(s.nowLock);
  NowClearLocked(s);
}

// The waiting pages, oldest first.
inline std::vector<PageItem> NowPages(ServerState &s) {
  std::lock_guard<CheckedMutex> hold(s.nowLock);
  std::vector<PageItem> out;
  for (int i = 0; i < NowCountLocked(s); ++i) out.push_back(*NowPageLocked(s, i));
  return out;
}

// The recipient names of the waiting pages, oldest first.
inline std::vector<std::string> NowNames(ServerState &s) {
  std::vector<std::string> out;
  for (const PageItem &item : NowPages(s)) out.push_back(item.name);
  return out;
}
