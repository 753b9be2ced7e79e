// server/queue.h - the NOW queue, the AT queue and at.dat.
//
// The NOW queue is a ring of kNowSlots PageItems (at most 39 wait).
// QueuePage resolves a recipient (person, group, PageID), splits the
// message by the recipient's MaxMessageLength and writes one slot per
// piece.  The AT queue holds kAtSlots timed entries; AtQueueTask moves
// due entries into the NOW queue every 40 s and ChangedAtTask saves the
// AT queue to at.dat every 180 s when it changed.  The read side of the
// NOW queue (TakeNextPage, ClearNowQueue) is the engine's
// (engine/dispatch.h).
//
// ServerState written here: the NOW ring's slots and write index
// (s.now), the AT table (s.at) and the atChanged flag bit.  The
// directory (s.config) is only read.
//
// Locking (see server/state.h): routines that touch the NOW ring take
// nowLock themselves unless their name ends in "Locked", in which case
// the caller holds it (asserted).  Same for the AT queue and atLock.
// Lock order requestLock -> atLock -> nowLock.  QueuePage holds nowLock
// for the whole call, so the pieces of one message (and of one group)
// stay next to each other in the ring.
//
// Threads: QueuePage runs on the pipe threads and on AtQueueTask; the AT
// routines on the pipe threads, AtQueueTask, ChangedAtTask and the main
// thread at start-up.
//
// Errors: queue operations return a slot or entry index, or -1; file
// routines return 0 for success and 1 for failure; nothing throws.
//
// at.dat: records in slot order, no header.  Each record is a 16-bit
// little-endian length L = message length + 167, then the first L bytes
// of the 16102-byte entry image: in-use int16 at 0 (always 1), the nine
// DueTime fields as int32 at 2..37 (second, minute, hour, day, month,
// year, weekday, yearDay, daylight), name (32 bytes) at 38, pageId (32
// bytes) at 70, the message at 102 with its NUL, then zero bytes.  All
// numbers little-endian, encoded field by field.  A message longer than
// kAtMaxMessage (15935) characters is saved cut to kAtMaxMessage so the
// record never runs past the entry image.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/state.h"

constexpr int kAtRecordHead = 167;           // L = message length + 167
constexpr size_t kAtEntryImageSize = 16102;  // encoded AtEntry
constexpr size_t kAtMaxMessage =
    kAtEntryImageSize - kAtRecordHead;  // longest message that fits a record

// Queues message for recipient in the NOW queue.  recipient is tried as
// a person's name, then a group (each member in list order gets the
// whole message), then a PageID.  Returns the slot index of the last
// piece queued (for a group: the last member's result), 0 for a group
// without members, or -1 when the recipient is unknown (nothing logged)
// or the queue filled up ("%t Error: Now queue is full\n" logged; pieces
// queued before stay).  With logging on, logs "%t Queued: Will page %s
// now\n" per piece.  When the recipient's system cannot be found the
// message is split at the default 230; the engine drops such a page
// later.  message is not changed.  Takes nowLock.
int32_t QueuePage(ServerState &s, const char *recipient, const char *message, bool logging);

// The next piece of a message split at limit characters (clamped to
// 60..4000).  *cursor points into the message (null: no more pieces).
// A piece is cut at the last blank between limit - 1 and the floor
// (limit - 20, at least 60), dropping the blank; without one it is cut
// at the floor and no character is lost.  Returns 0 and sets
// *pieceStart/*pieceLength, advancing *cursor (null after the last
// piece); returns 1 when *cursor is null.  An empty text is one empty
// piece.  The text itself is never changed.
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
// 0: its calendar year (CalendarYearOf), month, day, hour and minute are
// compared in that order with LocalNow(); the first field that differs
// decides, all equal is due.  Caller holds atLock.
int AtEntryDueLocked(ServerState &s, int index);

// The calendar year an entry's stored year stands for: below 70 means
// 2000 + year, 70..99 1900 + year, 100..1899 1900 + year (years since
// 1900, as InMinutes entries store them), 1900 and above the year itself.
// So 26 and 126 both mean 2026, 96 means 1996, 1997 means 1997.
int CalendarYearOf(int32_t storedYear);

// Encodes entry (in use) as one at.dat record (2-byte length L, then L
// bytes) into out (capacity bytes).  A message longer than kAtMaxMessage
// is cut to fit.  Returns the record size, or 0 when out is too small.
size_t EncodeAtRecord(const AtEntry &entry, uint8_t *out, size_t capacity);

// Decodes the L bytes of a record body into entry (zero-filled first).
// Only the first kAtEntryImageSize bytes are looked at; fields cut off by
// a short body read as zero; every text comes out NUL-terminated.
void DecodeAtRecord(const uint8_t *body, size_t length, AtEntry *entry);

// Writes at.dat (fileName) when atChanged is set: a temporary file in the
// same folder, flushed, renamed over fileName.  Clears atChanged only
// when the file was written.  Returns 0 saved or nothing to save, 1 when
// the file could not be written (atChanged stays set).  Takes atLock.
int SaveAtFile(ServerState &s, const char *fileName = "at.dat");

// Reads fileName into AT slots 0, 1, ... in file order, whatever slots
// the entries had when saved (at most kAtSlots records).  A record cut
// short by the end of the file ends loading and is not loaded; those
// before it stay.  A record longer than the entry image is read whole
// and decoded from its first kAtEntryImageSize bytes.  Clears atChanged
// when the file was read.  Returns the number of entries loaded (0 when
// the file is missing).  Takes atLock.
int LoadAtFile(ServerState &s, const char *fileName = "at.dat");

// One scan of AtQueueTask: moves every due entry into the NOW queue
// (waiting up to 60 s for requestIdleEvent first, without holding
// atLock), clearing it whatever QueuePage returned, so a page for a
// recipient no longer in the directory, or one that finds the NOW queue
// full, is gone.  An entry deleted or replaced during the wait is left
// alone.  Stops early once s.stopEvent is posted.  Returns the number of
// entries taken out of the AT queue.
int AtQueuePass(ServerState &s);

// Thread procedures: loop until s.stopEvent is posted (all waits go
// through the clock seam).  With debugMode, AtQueueTask prints "|" after
// each scan and ChangedAtTask "@" after each pause.  There is no last
// save when the saver stops.
void AtQueueTask(ServerState *s);    // AtQueuePass every 40 s
void ChangedAtTask(ServerState *s);  // SaveAtFile every 180 s
