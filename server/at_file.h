// server/at_file.h - at.dat, the saved AT queue: the record codec and
// the file's save and load.
//
// at.dat: records in slot order, no header.  Each record is a 16-bit
// little-endian length L = message length + 167, then the first L bytes
// of the 16102-byte entry image: in-use int16 at 0 (always 1), the nine
// DueTime fields as int32 at 2..37 (second, minute, hour, day, month,
// year, weekday, yearDay, daylight), name (32 bytes) at 38, pageId (32
// bytes) at 70, the message at 102 with its NUL, then zero bytes.  All
// numbers little-endian, encoded field by field (common/bytes.h).  A
// message longer than kAtMaxMessage (15935) characters is saved cut to
// kAtMaxMessage so the record never runs past the entry image.
//
// Threads: the codec is stateless (any thread).  SaveAtFile runs on
// ChangedAtTask and on the main thread at shutdown, LoadAtFile on the
// main thread at start-up; both take s.atLock themselves.
//
// ServerState written: s.at (LoadAtFile) and the atChanged bit.
//
// Errors: EncodeAtRecord returns the record size or 0; SaveAtFile 0 or 1;
// LoadAtFile the number of entries loaded.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/state.h"

constexpr int kAtRecordHead = 167;           // L = message length + 167
constexpr size_t kAtEntryImageSize = 16102;  // encoded AtEntry
constexpr size_t kAtMaxMessage =
    kAtEntryImageSize - kAtRecordHead;  // longest message that fits a record

// Encodes entry (in use) as one at.dat record (2-byte length L, then L
// bytes) into out (capacity bytes).  A message longer than kAtMaxMessage
// is cut to fit.  Returns the record size, or 0 when out is too small.
size_t EncodeAtRecord(const AtEntry &entry, uint8_t *out, size_t capacity);

// Decodes the L bytes of a record body into entry (zero-filled first).
// Only the first kAtEntryImageSize bytes are looked at; fields cut off by
// a short body read as zero; every text comes out NUL-terminated.
void DecodeAtRecord(const uint8_t *body, size_t length, AtEntry *entry);

// Writes at.dat (fileName) when atChanged is set: a temporary file in the
// same folder, flushed to disk (fsync), renamed over fileName, and the
// folder flushed, so after a crash or power cut at.dat holds either the
// old or the new queue, whole.  Clears atChanged only when all of that
// was done.  Returns 0 saved or nothing to save, 1 when
// the file could not be written (atChanged stays set).  Takes atLock.
int SaveAtFile(ServerState &s, const char *fileName = "at.dat");

// Saves at.dat at once when the AT queue changed (a request's timed page
// or delete, before the request is answered), with SaveAtFile.  When the
// save fails it logs "%t Error: Cannot write at.dat - it is saved again
// later\n" and leaves atChanged set, so ChangedAtTask tries again.
// Returns SaveAtFile's result.  Takes atLock.
int SaveChangedAtFile(ServerState &s, const char *fileName = "at.dat");

// Reads fileName into AT slots 0, 1, ... in file order, whatever slots
// the entries had when saved (at most kAtSlots records).  A record cut
// short by the end of the file ends loading and is not loaded; those
// before it stay.  A record longer than the entry image is read whole
// and decoded from its first kAtEntryImageSize bytes.  Clears atChanged
// when the file was read.  Returns the number of entries loaded (0 when
// the file is missing).  Takes atLock.
int LoadAtFile(ServerState &s, const char *fileName = "at.dat");
