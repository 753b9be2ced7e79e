#include "server/queue.h"

#include <mutex>

#include "common/check.h"
#include "common/config.h"
#include "common/format.h"
#include "common/text.h"
#include "server/now_queue.h"

namespace {

// The message limit pages for recipient are split at.
int PieceLimitOf(const ServerState &s, const char *recipient) {
  int limit = MessageLimitOf(s.config, recipient);
  return limit == 0 ? kDefaultMaxMessageLength : limit;
}

// The pager ID pages for recipient (a person's name or a PageID) go to,
// or null when it is neither.
const char *QueuedPageIdOf(const ServerState &s, const char *recipient) {
  const char *pageId = PageIdOfName(s.config, recipient);
  if (pageId == nullptr && FindNameByPageId(s.config, recipient) >= 0) pageId = recipient;
  return pageId;
}

// NOW slots AddPiecesLocked would take for recipient: 0 when it cannot
// be resolved.
int PiecesFor(const ServerState &s, const char *recipient, const char *message) {
  if (QueuedPageIdOf(s, recipient) == nullptr) return 0;
  const int limit = PieceLimitOf(s, recipient);
  const char *cursor = message;
  const char *piece = nullptr;
  size_t pieceLength = 0;
  int pieces = 0;
  while (SplitMessage(limit, &cursor, &piece, &pieceLength) == 0) ++pieces;
  return pieces;
}

// Writes one NOW page per piece of message for recipient (a person's
// name or a PageID).  The recipient is resolved once: its pager ID (the
// person's, else the recipient itself when it is a known PageID) and its
// system's message limit.  Caller holds nowLock.
int32_t AddPiecesLocked(ServerState &s, const char *recipient, const char *message, bool logging) {
  VIREO_CHECK(s.nowLock.HeldByMe(), "pages are queued without nowLock");
  DebugPrintPage(s, recipient, message);

  const int limit = PieceLimitOf(s, recipient);
  const char *pageId = QueuedPageIdOf(s, recipient);

  const char *cursor = message;
  const char *piece = nullptr;
  size_t pieceLength = 0;
  SplitMessage(limit, &cursor, &piece, &pieceLength);
  for (;;) {
    if (NowFullLocked(s)) {
      ShowAndLog("%t Error: Now queue is full\n");
      return -1;
    }
    if (pageId == nullptr) return -1;
    if (logging) {
      char shown[kRecipientCapacity];
      CopyPrintable(shown, sizeof shown, recipient);
      ShowAndLog("%t Queued: Will page %s now\n", shown);
    }
    int32_t slot = NowPushLocked(s, recipient, pageId, piece, pieceLength);
    if (SplitMessage(limit, &cursor, &piece, &pieceLength) != 0) return slot;
  }
}

}  // namespace

int SplitMessage(int limit, const char **cursor, const char **pieceStart, size_t *pieceLength) {
  if (*cursor == nullptr) return 1;
  if (limit < kMinMaxMessageLength) limit = kMinMaxMessageLength;
  if (limit > kMaxMaxMessageLength) limit = kMaxMaxMessageLength;

  const char *text = *cursor;
  size_t size = static_cast<size_t>(limit);
  size_t n = 0;
  while (n <= size && text[n] != '\0') ++n;  // stop once it is over the limit
  *pieceStart = text;
  if (n <= size) {
    *pieceLength = n;
    *cursor = nullptr;
    return 0;
  }

  int floor = limit - 20;
  if (floor < kMinMaxMessageLength) floor = kMinMaxMessageLength;
  for (int i = limit - 1; i > floor; --i) {
    if (text[i] == ' ') {
      *pieceLength = static_cast<size_t>(i);
      *cursor = text + i + 1;  // the space is dropped
      return 0;
    }
  }
  int cut = floor < limit - 1 ? floor : limit - 1;
  *pieceLength = static_cast<size_t>(cut);
  *cursor = text + cut;  // nothing is lost: the next piece starts here
  return 0;
}

namespace {

// Calls each(name) for every name a page for recipient goes to: a
// person's name, each member of a group, or a known PageID.  Returns
// false when recipient is none of these (each is not called).
template <typename Each>
bool ForEachPagedName(const ServerState &s, const char *recipient, Each each) {
  if (FindNameByName(s.config, recipient) >= 0) {
    each(recipient);
    return true;
  }
  int group = FindGroupByName(s.config, recipient);
  if (group >= 0) {
    char member[kMemberListCapacity + 1];
    size_t cursor = 0;
    while (NextGroupMember(s.config.groups[static_cast<size_t>(group)], &cursor, member,
                           sizeof member) == 0) {
      each(member);
    }
    return true;
  }
  if (FindNameByPageId(s.config, recipient) >= 0) {
    each(recipient);
    return true;
  }
  return false;
}

// The NOW slots a whole page for recipient takes (every member's pieces
// for a group); 0 when nothing would be queued.
int PiecesOfPage(const ServerState &s, const char *recipient, const char *message) {
  int pieces = 0;
  ForEachPagedName(s, recipient, [&](const char *name) { pieces += PiecesFor(s, name, message); });
  return pieces;
}

// Queues recipient's page: AddPiecesLocked's result for the last name
// (a group's last member), -1 for an unknown recipient.
int32_t QueuePageLocked(ServerState &s, const char *recipient, const char *message, bool logging) {
  VIREO_CHECK(s.nowLock.HeldByMe(), "pages are queued without nowLock");
  int32_t result = 0;
  bool known = ForEachPagedName(
      s, recipient, [&](const char *name) { result = AddPiecesLocked(s, name, message, logging); });
  return known ? result : -1;
}

}  // namespace

int32_t QueuePage(ServerState &s, const char *recipient, const char *message, bool logging) {
  if (recipient == nullptr) return -1;
  if (message == nullptr) message = "";
  std::lock_guard<CheckedMutex> hold(s.nowLock);
  return QueuePageLocked(s, recipient, message, logging);
}

int32_t QueuePageIfRoom(ServerState &s, const char *recipient, const char *message, bool logging) {
  if (recipient == nullptr) return -1;
  if (message == nullptr) message = "";
  std::lock_guard<CheckedMutex> hold(s.nowLock);
  constexpr int kRingRoom = kNowSlots - 1;
  int needed = PiecesOfPage(s, recipient, message);
  if (needed > kRingRoom) needed = kRingRoom;
  if (needed > kRingRoom - NowCountLocked(s)) return kQueueNoRoom;
  return QueuePageLocked(s, recipient, message, logging);
}
