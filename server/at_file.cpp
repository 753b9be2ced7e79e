#include "server/at_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/bytes.h"
#include "common/check.h"
#include "common/format.h"
#include "common/text.h"
#include "common/unique_fd.h"

static_assert(kAtRecordHead == 167, "at.dat: L = message length + 167");
static_assert(kAtEntryImageSize == 16102, "at.dat: entry image size");
static_assert(kAtMaxMessage == 15935, "at.dat: longest message of a record");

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

// The due fields in their record order.
int32_t DueTime::*const kDueFields[kDueFieldCount] = {
    &DueTime::second, &DueTime::minute,  &DueTime::hour,    &DueTime::day,     &DueTime::month,
    &DueTime::year,   &DueTime::weekday, &DueTime::yearDay, &DueTime::daylight};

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
  VIREO_CHECK(s.atLock.HeldByMe(), "at.dat is written without atLock");
  uint8_t record[2 + kAtEntryImageSize];
  for (const AtEntry &entry : s.at) {
    if (entry.inUse == 0) continue;
    size_t size = EncodeAtRecord(entry, record, sizeof record);
    if (size == 0 || !WriteAll(fd, record, size)) return false;
  }
  return true;
}

// Flushes the folder that holds fileName to disk, so a rename into it
// survives a power cut.  True when done.
bool SyncFolderOf(const char *fileName) {
  char folder[4096];
  if (CopyField(folder, sizeof folder, fileName) != 0) return false;
  char *slash = std::strrchr(folder, '/');
  if (slash == nullptr) {
    CopyField(folder, sizeof folder, ".");
  } else if (slash == folder) {
    folder[1] = '\0';  // a file in the root folder
  } else {
    *slash = '\0';
  }
  UniqueFd dir(open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return dir.Valid() && fsync(dir.Get()) == 0;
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

size_t EncodeAtRecord(const AtEntry &entry, uint8_t *out, size_t capacity) {
  size_t messageLength = BoundedLength(entry.message, sizeof entry.message);
  if (messageLength > kAtMaxMessage) messageLength = kAtMaxMessage;
  size_t length = messageLength + kAtRecordHead;  // L, at most kAtEntryImageSize
  if (capacity < 2 + length) return 0;

  PutLe16(out, static_cast<uint16_t>(length));
  uint8_t *body = out + 2;
  PutLe16(body + kOffInUse, 1);
  for (size_t i = 0; i < kDueFieldCount; ++i) {
    PutLe32(body + kOffDue + 4 * i, static_cast<uint32_t>(entry.due.*kDueFields[i]));
  }
  EncodeText(body + kOffName, entry.name, kNameCapacity);
  EncodeText(body + kOffPageId, entry.pageId, kNameCapacity);
  std::memcpy(body + kOffMessage, entry.message, messageLength);
  std::memset(body + kOffMessage + messageLength, 0, length - kOffMessage - messageLength);
  return 2 + length;
}

void DecodeAtRecord(const uint8_t *body, size_t length, AtEntry *entry) {
  std::memset(static_cast<void *>(entry), 0, sizeof *entry);
  if (length > kAtEntryImageSize) length = kAtEntryImageSize;
  entry->inUse = static_cast<int16_t>(GetLe16At(body, length, kOffInUse));
  for (size_t i = 0; i < kDueFieldCount; ++i) {
    entry->due.*kDueFields[i] = static_cast<int32_t>(GetLe32At(body, length, kOffDue + 4 * i));
  }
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
  UniqueFd fd(open(tempName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.Valid()) return 1;
  bool written = WriteAtRecordsLocked(s, fd.Get()) && fsync(fd.Get()) == 0;
  written = fd.Close() && written;
  if (!written || std::rename(tempName, fileName) != 0) {
    unlink(tempName);
    return 1;  // atChanged stays set: the next save tries again
  }
  // The new name must reach the disk too, or a crash can bring back the
  // old file.
  if (!SyncFolderOf(fileName)) return 1;
  ClearFlag(s, kFlagAtChanged);
  return 0;
}

int SaveChangedAtFile(ServerState &s, const char *fileName) {
  if (!FlagSet(s, kFlagAtChanged)) return 0;
  int rc = SaveAtFile(s, fileName);
  if (rc != 0) ShowAndLog("%t Error: Cannot write at.dat - it is saved again later\n");
  return rc;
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
    size_t length = GetLe16(head);
    size_t kept = length < sizeof body ? length : sizeof body;
    if (!ReadExactly(file, body, kept)) break;
    if (!SkipExactly(file, length - kept)) break;  // bytes past the entry image
    DecodeAtRecord(body, kept, &s.at[static_cast<size_t>(slot)]);
    ++slot;
  }
  std::fclose(file);
  ClearFlag(s, kFlagAtChanged);
  return slot;
}
