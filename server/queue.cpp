#include "server/queue.h"

#include <fcntl.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/clock.h"
#include "common/config.h"
#include "common/format.h"
#include "common/text.h"

static_assert(kAtRecordHead == 167, "at.dat: L = message length + 167");
static_assert(kAtEntryImageSize == 16102, "at.dat: entry image size");
static_assert(kAtMaxMessage == 15935, "at.dat: longest message of a record");
static_assert(kAtMaxMessage < kMessageCapacity, "a cut message still fits the message field");

namespace {

// Offsets of the fields in the encoded AtEntry image (at.dat record body).
constexpr size_t kOffInUse = 0;
constexpr size_t kOffDue = 2;  // nine 32-bit fields
constexpr size_t kOffName = 38;
constexpr size_t kOffPageId = 70;
constexpr size_t kOffMessage = 102;
constexpr size_t kDueFieldCount = 9;
static_assert(kOffDue + 4 * kDueFieldCount == kOffName, "DueTime ends where name starts");
static_assert(kOffName + kNameCapacity == kOffPageId, "name ends where pageId starts");
static_assert(kOffPageId + kNameCapacity == kOffMessage, "pageId ends where message starts");
static_assert(kOffMessage + kMessageCapacity == kAtEntryImageSize, "message fills the entry");
static_assert(kAtRecordHead == kOffMessage + 1 + 64, "L counts head, NUL and 64 zero bytes");

constexpr int kDefaultLimit = kDefaultMaxMessageLength;  // 230
constexpr long kIdleWaitMs = 60000;  // AT task: wait for the request service to be idle
constexpr long kAtScanMs = 40000;    // AT task: pause between scans
constexpr long kAtSaveMs = 180000;   // at.dat saver: pause between saves

int NextSlot(int index) {
  return index + 1 >= kNowSlots ? 0 : index + 1;
}

bool NowFullLocked(const ServerState &s) {
  return NextSlot(s.now.writeIndex) == s.now.readIndex;
}

// Writes one piece per NOW slot for recipient.  Caller holds nowLock.
int32_t AddPiecesLocked(ServerState &s, const char *recipient, const char *message, bool logging) {
  assert(s.nowLock.HeldByMe());
  DebugPrintPage(s, recipient, message);

  int limit = MessageLimitOf(s, recipient);
  if (limit == 0) limit = kDefaultLimit;

  const char *cursor = message;
  const char *piece = nullptr;
  size_t pieceLength = 0;
  SplitMessage(limit, &cursor, &piece, &pieceLength);
  for (;;) {
    if (NowFullLocked(s)) {
      ShowAndLog("%t Error: Now queue is full\n");
      return -1;
    }
    const char *pageId = PageIdOfName(s.config, recipient);
    if (pageId == nullptr) {
      if (FindNameByPageId(s.config, recipient) < 0) return -1;
      pageId = recipient;
    }
    if (logging) ShowAndLog("%t Queued: Will page %s now\n", recipient);

    int32_t slot = s.now.writeIndex;
    PageItem &item = s.now.items[slot];
    CopyField(item.name, sizeof item.name, recipient);
    CopyField(item.pageId, sizeof item.pageId, pageId);
    CopyFieldN(item.message, sizeof item.message, piece, pieceLength);
    s.now.writeIndex = NextSlot(slot);

    if (SplitMessage(limit, &cursor, &piece, &pieceLength) != 0) return slot;
  }
}

void EncodeInt16(uint8_t *out, int16_t value) {
  uint16_t v = static_cast<uint16_t>(value);
  out[0] = static_cast<uint8_t>(v & 0xFF);
  out[1] = static_cast<uint8_t>(v >> 8);
}

void EncodeInt32(uint8_t *out, int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>((v >> (8 * i)) & 0xFF);
}

// Reads a little-endian field that lies at offset of a body of length
// bytes; a field cut off by the end of the body reads as 0.
int16_t DecodeInt16(const uint8_t *body, size_t length, size_t offset) {
  if (offset + 2 > length) return 0;
  return static_cast<int16_t>(static_cast<uint16_t>(body[offset] | (body[offset + 1] << 8)));
}

int32_t DecodeInt32(const uint8_t *body, size_t length, size_t offset) {
  if (offset + 4 > length) return 0;
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | body[offset + i];
  return static_cast<int32_t>(v);
}

// Copies a text field of capacity bytes at offset out of a body of length
// bytes into dest (capacity bytes, always terminated).
void DecodeText(const uint8_t *body, size_t length, size_t offset, char *dest, size_t capacity) {
  size_t available = offset < length ? length - offset : 0;
  if (available > capacity) available = capacity;
  CopyFieldN(dest, capacity, reinterpret_cast<const char *>(body) + offset, available);
}

// Writes the text of a field into the image: its characters (at most
// capacity - 1), then zero bytes up to capacity.
void EncodeText(uint8_t *out, const char *text, size_t capacity) {
  size_t n = BoundedLength(text, capacity - 1);
  std::memcpy(out, text, n);
  std::memset(out + n, 0, capacity - n);
}

void DueFields(const DueTime &due, int32_t (&fields)[kDueFieldCount]) {
  const int32_t values[kDueFieldCount] = {due.second,  due.minute,  due.hour,
                                          due.day,     due.month,   due.year,
                                          due.weekday, due.yearDay, due.daylight};
  for (size_t i = 0; i < kDueFieldCount; ++i) fields[i] = values[i];
}

bool SameEntry(const AtEntry &a, const AtEntry &b) {
  int32_t fa[kDueFieldCount];
  int32_t fb[kDueFieldCount];
  DueFields(a.due, fa);
  DueFields(b.due, fb);
  return a.inUse == b.inUse && std::memcmp(fa, fb, sizeof fa) == 0 &&
         std::strncmp(a.name, b.name, sizeof a.name) == 0 &&
         std::strncmp(a.pageId, b.pageId, sizeof a.pageId) == 0 &&
         std::strncmp(a.message, b.message, sizeof a.message) == 0;
}

// Owns a file descriptor for the length of a save.
class FdOwner {
 public:
  explicit FdOwner(int fd) : fd_(fd) {}
  ~FdOwner() {
    if (fd_ >= 0) close(fd_);
  }
  FdOwner(const FdOwner &) = delete;
  FdOwner &operator=(const FdOwner &) = delete;
  int Get() const { return fd_; }
  // Closes now and reports whether the close succeeded.
  bool Close() {
    int fd = fd_;
    fd_ = -1;
    return close(fd) == 0;
  }

 private:
  int fd_;
};

bool WriteAll(int fd, const uint8_t *data, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// Writes every entry in use to fd.  Caller holds atLock.
bool WriteAtRecordsLocked(ServerState &s, int fd) {
  assert(s.atLock.HeldByMe());
  uint8_t record[2 + kAtEntryImageSize];
  for (const AtEntry &entry : s.at) {
    if (entry.inUse == 0) continue;
    size_t size = EncodeAtRecord(entry, record, sizeof record);
    if (size == 0 || !WriteAll(fd, record, size)) return false;
  }
  return true;
}

// Reads exactly length bytes, or returns false (end of file or error).
bool ReadExactly(FILE *file, uint8_t *out, size_t length) {
  return std::fread(out, 1, length, file) == length;
}

// Reads and drops length bytes; false when fewer came.
bool SkipExactly(FILE *file, size_t length) {
  uint8_t scratch[1024];
  while (length > 0) {
    size_t chunk = length < sizeof scratch ? length : sizeof scratch;
    if (!ReadExactly(file, scratch, chunk)) return false;
    length -= chunk;
  }
  return true;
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

int MessageLimitOf(const ServerState &s, const char *recipient) {
  const PagingConfig &config = s.config;
  int person = FindNameByName(config, recipient);
  if (person < 0) person = FindNameByPageId(config, recipient);
  if (person < 0) return 0;
  const NameEntry &entry = config.names[person];
  int system = entry.pagerType == PagerType::Numeric ? FindSystemByName(config, "Numeric")
                                                     : FindSystemByName(config, entry.systemName);
  if (system < 0) return 0;
  return config.systems[system].maxMessageLength;
}

int32_t QueuePage(ServerState &s, const char *recipient, const char *message, bool logging) {
  if (recipient == nullptr) return -1;
  if (message == nullptr) message = "";
  std::lock_guard<CheckedMutex> hold(s.nowLock);

  if (FindNameByName(s.config, recipient) >= 0) {
    return AddPiecesLocked(s, recipient, message, logging);
  }

  int group = FindGroupByName(s.config, recipient);
  if (group >= 0) {
    // Split a copy: the member list in the directory stays as it is.
    char members[kMemberListCapacity + 1];
    const GroupEntry &entry = s.config.groups[group];
    CopyFieldN(members, sizeof members, entry.members, sizeof entry.members);
    int32_t result = 0;
    char *member = members;
    while (*member != '\0') {
      char *comma = std::strchr(member, ',');
      char *next = comma != nullptr ? comma + 1 : member + std::strlen(member);
      if (comma != nullptr) *comma = '\0';
      if (*member != '\0') result = AddPiecesLocked(s, member, message, logging);
      member = next;
    }
    return result;
  }

  if (FindNameByPageId(s.config, recipient) >= 0) {
    return AddPiecesLocked(s, recipient, message, logging);
  }
  return -1;
}

int NowQueueCount(ServerState &s) {
  std::lock_guard<CheckedMutex> hold(s.nowLock);
  return (s.now.writeIndex - s.now.readIndex + kNowSlots) % kNowSlots;
}

int FirstFreeAtEntryLocked(ServerState &s) {
  assert(s.atLock.HeldByMe());
  for (int i = 0; i < kAtSlots; ++i) {
    if (s.at[i].inUse == 0) return i;
  }
  return -1;
}

void ClearAtEntryLocked(ServerState &s, int index) {
  assert(s.atLock.HeldByMe());
  assert(index >= 0 && index < kAtSlots);
  if (index < 0 || index >= kAtSlots) return;
  std::memset(static_cast<void *>(&s.at[index]), 0, sizeof(AtEntry));
  SetFlag(s, kFlagAtChanged);
}

int CalendarYearOf(int32_t storedYear) {
  if (storedYear < 70) return 2000 + storedYear;    // two-digit year of the 2000s
  if (storedYear < 1900) return 1900 + storedYear;  // 70..99, or years since 1900
  return storedYear;                                // four-digit year
}

int AtEntryDueLocked(ServerState &s, int index) {
  assert(s.atLock.HeldByMe());
  if (index < 0 || index >= kAtSlots) return 0;
  const AtEntry &entry = s.at[index];
  if (entry.inUse == 0) return 0;

  struct tm now = LocalNow();
  const int32_t due[5] = {CalendarYearOf(entry.due.year), entry.due.month, entry.due.day,
                          entry.due.hour, entry.due.minute};
  const int32_t current[5] = {now.tm_year + 1900, now.tm_mon + 1, now.tm_mday, now.tm_hour,
                              now.tm_min};
  for (int i = 0; i < 5; ++i) {
    if (due[i] != current[i]) return due[i] < current[i] ? 1 : 0;
  }
  return 1;
}

size_t EncodeAtRecord(const AtEntry &entry, uint8_t *out, size_t capacity) {
  size_t messageLength = BoundedLength(entry.message, sizeof entry.message);
  if (messageLength > kAtMaxMessage) messageLength = kAtMaxMessage;
  size_t length = messageLength + kAtRecordHead;  // L, at most kAtEntryImageSize
  if (capacity < 2 + length) return 0;

  out[0] = static_cast<uint8_t>(length & 0xFF);
  out[1] = static_cast<uint8_t>(length >> 8);
  uint8_t *body = out + 2;
  EncodeInt16(body + kOffInUse, 1);
  int32_t fields[kDueFieldCount];
  DueFields(entry.due, fields);
  for (size_t i = 0; i < kDueFieldCount; ++i) EncodeInt32(body + kOffDue + 4 * i, fields[i]);
  EncodeText(body + kOffName, entry.name, kNameCapacity);
  EncodeText(body + kOffPageId, entry.pageId, kNameCapacity);
  std::memcpy(body + kOffMessage, entry.message, messageLength);
  std::memset(body + kOffMessage + messageLength, 0, length - kOffMessage - messageLength);
  return 2 + length;
}

void DecodeAtRecord(const uint8_t *body, size_t length, AtEntry *entry) {
  std::memset(static_cast<void *>(entry), 0, sizeof *entry);
  if (length > kAtEntryImageSize) length = kAtEntryImageSize;
  entry->inUse = DecodeInt16(body, length, kOffInUse);
  int32_t fields[kDueFieldCount];
  for (size_t i = 0; i < kDueFieldCount; ++i) {
    fields[i] = DecodeInt32(body, length, kOffDue + 4 * i);
  }
  DueTime &due = entry->due;
  due.second = fields[0];
  due.minute = fields[1];
  due.hour = fields[2];
  due.day = fields[3];
  due.month = fields[4];
  due.year = fields[5];
  due.weekday = fields[6];
  due.yearDay = fields[7];
  due.daylight = fields[8];
  DecodeText(body, length, kOffName, entry->name, sizeof entry->name);
  DecodeText(body, length, kOffPageId, entry->pageId, sizeof entry->pageId);
  DecodeText(body, length, kOffMessage, entry->message, sizeof entry->message);
}

int SaveAtFile(ServerState &s, const char *fileName) {
  std::lock_guard<CheckedMutex> hold(s.atLock);
  if (!FlagSet(s, kFlagAtChanged)) return 0;

  // Write the whole queue beside at.dat and rename it over at.dat, so a
  // failed or interrupted save leaves the last good file in place.
  char tempName[4096];
  if (CopyField(tempName, sizeof tempName, fileName) != 0 ||
      AppendField(tempName, sizeof tempName, ".tmp") != 0) {
    return 1;
  }
  FdOwner fd(open(tempName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.Get() < 0) return 1;
  bool written = WriteAtRecordsLocked(s, fd.Get()) && fsync(fd.Get()) == 0;
  written = fd.Close() && written;
  if (!written || std::rename(tempName, fileName) != 0) {
    unlink(tempName);
    return 1;  // atChanged stays set: the next save tries again
  }
  ClearFlag(s, kFlagAtChanged);
  return 0;
}

int LoadAtFile(ServerState &s, const char *fileName) {
  std::lock_guard<CheckedMutex> hold(s.atLock);
  FILE *file = std::fopen(fileName, "rb");
  if (file == nullptr) return 0;

  uint8_t body[kAtEntryImageSize];
  int slot = 0;
  while (slot < kAtSlots) {
    uint8_t head[2];
    if (!ReadExactly(file, head, sizeof head)) break;
    size_t length = static_cast<size_t>(head[0]) | (static_cast<size_t>(head[1]) << 8);
    size_t kept = length < sizeof body ? length : sizeof body;
    if (!ReadExactly(file, body, kept)) break;
    if (!SkipExactly(file, length - kept)) break;  // bytes past the entry image
    DecodeAtRecord(body, kept, &s.at[slot]);
    ++slot;
  }
  std::fclose(file);
  ClearFlag(s, kFlagAtChanged);
  return slot;
}

int AtQueuePass(ServerState &s) {
  int moved = 0;
  AtEntry seen;
  for (int i = 0; i < kAtSlots; ++i) {
    if (s.stopEvent.IsPosted()) break;
    {
      std::lock_guard<CheckedMutex> hold(s.atLock);
      if (!AtEntryDueLocked(s, i)) continue;
      seen = s.at[i];
    }
    // Not under atLock: a pipe thread handling a request holds requestLock
    // and may need atLock before it posts the event.
    s.requestIdleEvent.Wait(kIdleWaitMs);

    std::lock_guard<CheckedMutex> hold(s.atLock);
    // A request may have deleted the entry, or reused its slot, meanwhile.
    if (s.at[i].inUse == 0 || !SameEntry(s.at[i], seen)) continue;
    QueuePage(s, s.at[i].name, s.at[i].message, false);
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
