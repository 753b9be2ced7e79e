/*
 * Keeps the AT table in s.at: finding a free slot, filling and clearing entries, deciding when an
 * entry is due, and counting and comparing entries. Each routine that reads or writes the table
 * first checks that the calling thread holds atLock. Fill and clear also reset the slot's
 * atWaitLogged mark and set the atChanged flag, so the saver writes at.dat again. A stored year
 * may be two-digit, years since 1900 or four-digit. CalendarYearOf maps all three to one calendar
 * year, and the due check, ShownYearOf and SameCalendarYear build on it.
 */
#include "server/at_queue.h"

#include <cstring>

#include "common/check.h"
#include "common/clock.h"
#include "common/text.h"
#include "server/at_file.h"

// FillAtEntryLocked passes kAtMaxMessage + 1 as the size of entry.message, which stays inside the
// field only while this holds.
static_assert(kAtMaxMessage < kMessageCapacity, "a cut message still fits the message field");

namespace {

constexpr size_t kDueFieldCount = 9;

// Copies the nine due fields in at.dat order into a plain array, so SameAtEntry compares their
// values with one memcmp rather than the DueTime struct's bytes.
void DueFields(const DueTime &due, int32_t (&fields)[kDueFieldCount]) {
  const int32_t values[kDueFieldCount] = {due.second,  due.minute,  due.hour,
                                          due.day,     due.month,   due.year,
                                          due.weekday, due.yearDay, due.daylight};
  for (size_t i = 0; i < kDueFieldCount; ++i) fields[i] = values[i];
}

void CheckAtLock(const ServerState &s) {
  VIREO_CHECK(s.atLock.HeldByMe(), "the AT queue is read or written without atLock");
}

void CheckAtIndex(int index) {
  VIREO_CHECK(index >= 0 && index < kAtSlots, "an AT index lies outside the table");
}

}  // namespace

int FirstFreeAtEntryLocked(ServerState &s) {
  CheckAtLock(s);
  for (int i = 0; i < kAtSlots; ++i) {
    if (s.at[static_cast<size_t>(i)].inUse == 0) return i;
  }
  return -1;
}

void FillAtEntryLocked(ServerState &s, int index, const char *recipient, const char *pageId,
                       const char *message, const DueTime &due) {
  CheckAtLock(s);
  CheckAtIndex(index);
  AtEntry &entry = s.at[static_cast<size_t>(index)];
  std::memset(static_cast<void *>(&entry), 0, sizeof entry);
  entry.due = due;
  CopyField(entry.name, sizeof entry.name, recipient);
  CopyField(entry.pageId, sizeof entry.pageId, pageId);
  // A capacity of kAtMaxMessage + 1 keeps at most kAtMaxMessage characters plus the NUL.
  CopyField(entry.message, kAtMaxMessage + 1, message);
  entry.inUse = 1;
  // The mark belongs to the slot, so it is reset whenever the slot's entry is replaced.
  s.atWaitLogged[static_cast<size_t>(index)] = 0;
  SetFlag(s, kFlagAtChanged);
}

void ClearAtEntryLocked(ServerState &s, int index) {
  CheckAtLock(s);
  CheckAtIndex(index);
  std::memset(static_cast<void *>(&s.at[static_cast<size_t>(index)]), 0, sizeof(AtEntry));
  s.atWaitLogged[static_cast<size_t>(index)] = 0;
  SetFlag(s, kFlagAtChanged);
}

int CalendarYearOf(int32_t storedYear) {
  if (storedYear < 70) return 2000 + storedYear;    // two-digit year of the 2000s
  if (storedYear < 1900) return 1900 + storedYear;  // 70..99, or years since 1900
  return storedYear;                                // four-digit year
}

DueTime DueTimeOf(time_t when) {
  struct tm local = LocalTime(when);
  DueTime due{};
  due.second = local.tm_sec;
  due.minute = local.tm_min;
  due.hour = local.tm_hour;
  due.day = local.tm_mday;
  // tm_mon runs 0-11 and tm_year counts from 1900, so 14 March 2026 is stored as month 3, year
  // 126; CalendarYearOf(126) gives back 2026.
  due.month = local.tm_mon + 1;
  due.year = local.tm_year;
  due.weekday = local.tm_wday;
  due.yearDay = local.tm_yday;
  due.daylight = local.tm_isdst;
  return due;
}

int ShownYearOf(int32_t storedYear) {
  if (storedYear < 100) return storedYear;
  // For example, 126 becomes 2026 and shows as 26.
  return CalendarYearOf(storedYear) % 100;
}

bool SameCalendarYear(int32_t a, int32_t b) {
  return CalendarYearOf(a) == CalendarYearOf(b);
}

bool AtEntryDueLocked(ServerState &s, int index) {
  CheckAtLock(s);
  // Unlike fill and clear, an index outside the table is not fatal here; it is never due.
  if (index < 0 || index >= kAtSlots) return false;
  const AtEntry &entry = s.at[static_cast<size_t>(index)];
  if (entry.inUse == 0) return false;

  struct tm now = LocalNow();
  const int32_t due[5] = {CalendarYearOf(entry.due.year), entry.due.month, entry.due.day,
                          entry.due.hour, entry.due.minute};
  const int32_t current[5] = {now.tm_year + 1900, now.tm_mon + 1, now.tm_mday, now.tm_hour,
                              now.tm_min};
  // The fields are compared from the most significant down, and seconds are ignored. With a due
  // time of 09:30 and a current time of 09:31 on the same day, the minutes decide (30 < 31), so
  // the entry is overdue and due. With a due time of 10:00 and a current time of 09:59, the hours
  // decide (10 > 9), so it is not yet due.
  for (int i = 0; i < 5; ++i) {
    if (due[i] != current[i]) return due[i] < current[i];
  }
  return true;
}

int AtCountLocked(const ServerState &s) {
  CheckAtLock(s);
  int count = 0;
  for (const AtEntry &entry : s.at) {
    if (entry.inUse != 0) ++count;
  }
  return count;
}

bool SameAtEntry(const AtEntry &a, const AtEntry &b) {
  int32_t fa[kDueFieldCount];
  int32_t fb[kDueFieldCount];
  DueFields(a.due, fa);
  DueFields(b.due, fb);
  // Each text comparison is bounded by its field size, so a field that fills its array without a
  // NUL is not read past.
  return a.inUse == b.inUse && std::memcmp(fa, fb, sizeof fa) == 0 &&
         std::strncmp(a.name, b.name, sizeof a.name) == 0 &&
         std::strncmp(a.pageId, b.pageId, sizeof a.pageId) == 0 &&
         std::strncmp(a.message, b.message, sizeof a.message) == 0;
}
