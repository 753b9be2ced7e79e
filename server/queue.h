// server/queue.h - the NOW queue, the AT queue and at.dat.
//
// The NOW queue is a ring of kNowSlots PageItems (at most 39 wait).
// QueuePage resolves a recipient (person, group, PageID), splits the
// message by the recipient's MaxMessageLength and writes one slot per
// piece.  The AT queue holds kAtSlots timed entries; AtQueueTask moves
// due entries into the NOW queue every 40 s and ChangedAtTask saves the
// AT queue to at.dat every 180 s when it changed.
//
// Locking (see server/state.h): routines that touch the NOW ring take
// nowLock themselves unless their name ends in "Locked", in which case
// the caller holds it (asserted).  Same for the AT queue and atLock.
// Lock order requestLock -> atLock -> nowLock.
//
// Threads: QueuePage runs on the pipe threads and on AtQueueTask; the AT
// routines on the pipe threads, AtQueueTask, ChangedAtTask and the main
// thread at shutdown.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/state.h"

constexpr int kAtRecordHead = 167;          // L = message length + 167
constexpr size_t kAtEntryImageSize = 16102; // encoded AtEntry
constexpr size_t kAtMaxMessage = kAtEntryImageSize - kAtRecordHead;  // longest message that fits a record

// Queues message for recipient in the NOW queue.  Returns the slot index
// of the last piece queued, 0 for a group without members, or -1 when
// the recipient is unknown or the queue filled up (pieces queued before
// stay).  With logging on, logs "%t Queued: Will page %s now\n" per
// piece.  message is not changed.  Takes nowLock.
int32_t QueuePage(ServerState &s, const char *recipient, const char *message, bool logging);

// The next piece of a message split at limit characters.  start is the
// cursor (null: none); returns 0 and sets *pieceStart/*pieceLength, and
// advances *cursor (null after the last piece); returns 1 when *cursor
// is null.
int SplitMessage(int limit, const char **cursor, const char **pieceStart, size_t *pieceLength);

// The message limit of a recipient: its system's MaxMessageLength, 0 when
// the person or the system is not found.
int MessageLimitOf(const ServerState &s, const char *recipient);

// Number of pages waiting in the NOW queue (takes nowLock).
int NowQueueCount(ServerState &s);

// Lowest free AT index, or -1 when all are in use.  Caller holds atLock.
int FirstFreeAtEntryLocked(ServerState &s);

// Zero-fills entry index and sets atChanged.  Caller holds atLock.
void ClearAtEntryLocked(ServerState &s, int index);

// 1 when entry index is in use and due at the clock's local time, else
// 0.  Caller holds atLock.
int AtEntryDueLocked(ServerState &s, int index);

// The calendar year an entry's stored year stands for: below 70 means
// 2000 + year, 70..99 1900 + year, 100..1899 1900 + year, else the year.
int CalendarYearOf(int32_t storedYear);

// Encodes entry (in use) as one at.dat record (2-byte length L, then L
// bytes) into out (capacity bytes).  A message longer than kAtMaxMessage
// is cut to fit.  Returns the record size, or 0 when out is too small.
size_t EncodeAtRecord(const AtEntry &entry, uint8_t *out, size_t capacity);

// Decodes the L bytes of a record body into entry (zero-filled first);
// bytes past the entry image are ignored.
void DecodeAtRecord(const uint8_t *body, size_t length, AtEntry *entry);

// Writes at.dat (fileName) when atChanged is set: a temporary file in the
// same folder, flushed, renamed over fileName.  Clears atChanged only
// when the file was written.  Returns 0 saved or nothing to save, 1 when
// the file could not be written (atChanged stays set).  Takes atLock.
int SaveAtFile(ServerState &s, const char *fileName = "at.dat");

// Reads fileName into AT slots 0, 1, ... in file order (at most
// kAtSlots records; a short record ends loading).  Clears atChanged.
// Returns the number of entries loaded.  Takes atLock.
int LoadAtFile(ServerState &s, const char *fileName = "at.dat");

// One scan of AtQueueTask: moves every due entry into the NOW queue
// (waiting up to 60 s for requestIdleEvent first), clearing it whatever
// QueuePage returned.  Returns the number of entries moved.
int AtQueuePass(ServerState &s);

// Thread procedures: loop until s.stopEvent is posted.
void AtQueueTask(ServerState *s);      // AtQueuePass every 40 s
void ChangedAtTask(ServerState *s);    // SaveAtFile every 180 s
