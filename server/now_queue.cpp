/*
 * Implements the NOW ring over s.now: readIndex marks the oldest waiting page and writeIndex the
 * slot the next push fills. Both advance through NextSlot, which wraps to 0. Equal indexes mean
 * empty, so one slot always stays unused. Locked routines reach CheckRingLocked through the count,
 * empty or full helpers, which check nowLock and both indexes before any slot is touched.
 */
#include "server/now_queue.h"

#include <mutex>

#include "common/check.h"
#include "common/text.h"

namespace {

bool ValidSlot(int32_t index) {
  return index >= 0 && index < kNowSlots;
}

int32_t NextSlot(int32_t index) {
  return index + 1 >= kNowSlots ? 0 : index + 1;
}

void CheckRingLocked(const ServerState &s) {
  VIREO_CHECK(s.nowLock.HeldByMe(), "the NOW queue is read or written without nowLock");
  VIREO_CHECK(ValidSlot(s.now.readIndex) && ValidSlot(s.now.writeIndex),
              "a NOW queue index lies outside the ring");
}

}  // namespace

int NowCountLocked(const ServerState &s) {
  CheckRingLocked(s);
  // Adding kNowSlots keeps the result non-negative once writeIndex has wrapped. In a ring of 8
  // slots with read at 6 and write at 2, (2 - 6 + 8) % 8 = 4 pages wait.
  return (s.now.writeIndex - s.now.readIndex + kNowSlots) % kNowSlots;
}

bool NowEmptyLocked(const ServerState &s) {
  CheckRingLocked(s);
  return s.now.readIndex == s.now.writeIndex;
}

bool NowFullLocked(const ServerState &s) {
  CheckRingLocked(s);
  // The ring is full when writing one more page would make the indexes equal, which would read as
  // empty.
  return NextSlot(s.now.writeIndex) == s.now.readIndex;
}

int32_t NowPushLocked(ServerState &s, const char *name, const char *pageId, const char *message,
                      size_t messageLength) {
  if (NowFullLocked(s)) return -1;
  int32_t slot = s.now.writeIndex;
  PageItem &item = s.now.items[static_cast<size_t>(slot)];
  CopyField(item.name, sizeof item.name, name);
  CopyField(item.pageId, sizeof item.pageId, pageId);
  CopyFieldN(item.message, sizeof item.message, message, messageLength);
  s.now.writeIndex = NextSlot(slot);
  return slot;
}

const PageItem *NowPageLocked(const ServerState &s, int position) {
  if (position < 0 || position >= NowCountLocked(s)) return nullptr;
  // Positions count from readIndex and wrap. In a ring of 8 slots with read at 6, position 3 is
  // slot 1.
  return &s.now.items[static_cast<size_t>((s.now.readIndex + position) % kNowSlots)];
}

int NowTakeLocked(ServerState &s, char *pageId, size_t pageIdCapacity, char *name,
                  size_t nameCapacity, char *message, size_t messageCapacity) {
  if (NowEmptyLocked(s)) return 1;
  PageItem &head = s.now.items[static_cast<size_t>(s.now.readIndex)];
  CopyFieldN(pageId, pageIdCapacity, head.pageId, sizeof head.pageId);
  CopyFieldN(name, nameCapacity, head.name, sizeof head.name);
  CopyFieldN(message, messageCapacity, head.message, sizeof head.message);
  // Only a taken slot has its texts emptied; NowClearLocked leaves them.
  head.pageId[0] = '\0';
  head.name[0] = '\0';
  head.message[0] = '\0';
  s.now.readIndex = NextSlot(s.now.readIndex);
  return 0;
}

void NowClearLocked(ServerState &s) {
  CheckRingLocked(s);
  // The dropped pages stay in their slots but no longer lie between the read and write indexes.
  s.now.readIndex = s.now.writeIndex;
}

void NowRestartLocked(ServerState &s, int32_t slot) {
  CheckRingLocked(s);
  VIREO_CHECK(ValidSlot(slot), "a NOW queue restart slot lies outside the ring");
  s.now.readIndex = slot;
  s.now.writeIndex = slot;
}

int NowQueueCount(ServerState &s) {
  std::lock_guard<CheckedMutex> hold(s.nowLock);
  return NowCountLocked(s);
}
