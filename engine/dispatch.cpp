#include "engine/dispatch.h"

#include <cassert>

#include "common/config.h"
#include "common/text.h"

namespace {

bool NowEmptyLocked(const ServerState &s) {
  return s.now.readIndex == s.now.writeIndex;
}

// The person of the head page: by name, else by PageID.  Caller holds
// nowLock.
int32_t HeadRecipientLocked(ServerState &s) {
  assert(s.nowLock.HeldByMe());
  if (NowEmptyLocked(s)) return -1;
  const PageItem &head = s.now.items[s.now.readIndex];
  int32_t person = FindNameByName(s.config, head.name);
  if (person < 0) person = FindNameByPageId(s.config, head.pageId);
  return person;
}

// The system of the head page's person: every numeric pager goes through
// the one system named "Numeric", an alphanumeric pager through its own
// SystemName.  Caller holds nowLock.
int32_t HeadSystemLocked(ServerState &s) {
  int32_t person = HeadRecipientLocked(s);
  if (person < 0) return -1;
  const NameEntry &entry = s.config.names[person];
  switch (entry.pagerType) {
    case PagerType::Numeric:
      return FindSystemByName(s.config, "Numeric");
    case PagerType::Alphanumeric:
      return FindSystemByName(s.config, entry.systemName);
  }
  return -1;
}

}  // namespace

int TakeNextPage(ServerState &s, char *pageId, size_t pageIdCapacity, char *name,
                 size_t nameCapacity, char *message, size_t messageCapacity) {
  std::lock_guard<CheckedMutex> hold(s.nowLock);
  if (NowEmptyLocked(s)) return 1;
  s.takenPageSystem = HeadSystemLocked(s);

  PageItem &head = s.now.items[s.now.readIndex];
  CopyFieldN(pageId, pageIdCapacity, head.pageId, sizeof head.pageId);
  CopyFieldN(name, nameCapacity, head.name, sizeof head.name);
  CopyFieldN(message, messageCapacity, head.message, sizeof head.message);
  head.pageId[0] = '\0';
  head.name[0] = '\0';
  head.message[0] = '\0';
  s.now.readIndex = s.now.readIndex + 1 >= kNowSlots ? 0 : s.now.readIndex + 1;
  return 0;
}

int32_t HeadRecipient(ServerState &s) {
  std::lock_guard<CheckedMutex> hold(s.nowLock);
  return HeadRecipientLocked(s);
}

int32_t HeadPagerType(ServerState &s) {
  std::lock_guard<CheckedMutex> hold(s.nowLock);
  int32_t person = HeadRecipientLocked(s);
  if (person < 0) return -1;
  return static_cast<int32_t>(s.config.names[person].pagerType);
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
  s.now.readIndex = s.now.writeIndex;
}
