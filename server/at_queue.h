// server/at_queue.h - the AT queue: kAtSlots timed entries in s.at, each
// moved into the NOW queue when its due minute has come (by AtQueuePass,
// server/queue_tasks.h).
//
// Owns the table's rules: which entry is free, how an entry is filled
// and cleared (every change sets the atChanged bit, so the saver writes
// at.dat again), and when an entry is due.
//
// Threads: the pipe threads (timed pages, DeleteAt, the listing),
// AtQueueTask, ChangedAtTask and the main thread at start-up and
// shutdown.  Locking: every routine here needs s.atLock held by the
// caller (checked in every build).  Lock order (server/state.h):
// requestLock -> atLock -> nowLock.
//
// ServerState written: s.at and the atChanged bit of s.flags.
//
// Errors: lookups return an index or -1; predicates return bool; nothing
// else fails.
#pragma once

#include <cstdint>
#include <ctime>

#include "server/state.h"

// Lowest free AT index, or -1 when all are in use.
int FirstFreeAtEntryLocked(ServerState &s);

// Fills entry index (zeroed first, so every byte behind the texts is
// zero, as at.dat records expect), marks it in use and sets atChanged.
// A message longer than kAtMaxMessage (server/at_file.h) is cut to that
// length, so the entry and its saved record hold the same text.
void FillAtEntryLocked(ServerState &s, int index, const char *recipient, const char *pageId,
                       const char *message, const DueTime &due);

// Zero-fills entry index and sets atChanged.
void ClearAtEntryLocked(ServerState &s, int index);

// True when entry index is in use and due at the clock's local time: its
// calendar year (CalendarYearOf), month, day, hour and minute are
// compared in that order with LocalNow(); the first field that differs
// decides, all equal is due.
bool AtEntryDueLocked(ServerState &s, int index);

// Number of entries in use.
int AtCountLocked(const ServerState &s);

// The calendar year an entry's stored year stands for: below 70 means
// 2000 + year, 70..99 1900 + year, 100..1899 1900 + year (years since
// 1900, as InMinutes entries store them), 1900 and above the year itself.
// So 26 and 126 both mean 2026, 96 means 1996, 1997 means 1997.
int CalendarYearOf(int32_t storedYear);

// The due time of an entry due at local time when: all nine fields, the
// month 1-12 and the year as years since 1900 (as "in N minutes" pages
// store it).
DueTime DueTimeOf(time_t when);

// The year of an entry as people read it: the last two digits of its
// calendar year (CalendarYearOf), so 26, 126 and 2026 all show as 26.
// A stored year below 100 shows as it is stored.  Used by the queue
// listing and the "Will delay page" line.
int ShownYearOf(int32_t storedYear);

// True when two stored years stand for the same calendar year (26, 126
// and 2026 do): how a delete by date matches an entry's year.
bool SameCalendarYear(int32_t a, int32_t b);

// True when two entries hold the same page: in-use flag, the nine due
// fields, name, pageId and message.
bool SameAtEntry(const AtEntry &a, const AtEntry &b);
