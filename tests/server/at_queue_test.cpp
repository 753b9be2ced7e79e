// Tests of the AT queue: the due-time rule, the at.dat record layout,
// loading and saving at.dat, and the AT task moving due pages.
#include "server/at_queue.h"
#include "server/at_file.h"
#include "server/now_queue.h"
#include "server/queue.h"
#include "server/queue_tasks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/bytes.h"
#include "engine/dispatch.h"
#include "tests/support/fake_clock.h"
#include "tests/support/process.h"
#include "tests/support/queue_fixture.h"

namespace {

// Fills an AT slot under atLock as a request would: marks it in use, sets the due time with second
// 0 and the last three DueTime fields 0, sets pageId to "id", and raises kFlagAtChanged. Arguments
// come as month, day, year, hour, minute, while DueTime lists second, minute, hour, day, month,
// year.
void SetAt(ServerState &s, int slot, const char *name, const char *message, int month, int day,
           int year, int hour, int minute) {
  std::lock_guard<CheckedMutex> hold(s.atLock);
  AtEntry &e = s.at[slot];
  e.inUse = 1;
  e.due = DueTime{0, minute, hour, day, month, year, 0, 0, 0};
  CopyField(e.name, sizeof e.name, name);
  CopyField(e.pageId, sizeof e.pageId, "id");
  CopyField(e.message, sizeof e.message, message);
  SetFlag(s, kFlagAtChanged);
}

// Counts the slots in use, under atLock.
int InUseCount(ServerState &s) {
  std::lock_guard<CheckedMutex> hold(s.atLock);
  int n = 0;
  for (const AtEntry &e : s.at) n += e.inUse != 0;
  return n;
}

// A record written byte by byte, independent of the encoder: L, then the
// entry image up to the message's NUL and the 64 zero bytes behind it.
std::string HandRecord(const std::string &name, const std::string &message, int minute, int year) {
  // A 102-byte head with only in use, minute, year, name and pageId set; second, hour, day, month
  // and the other fields stay zero. The body is head + message + 65 zero bytes, and L counts the
  // body: "kept" gives L = 102 + 4 + 65 = 171 and a 173-byte record.
  uint8_t head[102] = {};
  PutLe16(head, 1);                                  // in use
  PutLe32(head + 6, static_cast<uint32_t>(minute));  // minute, 32-bit LE at 6
  PutLe32(head + 22, static_cast<uint32_t>(year));   // year, 32-bit LE at 22
  std::memcpy(head + 38, name.data(), name.size());  // name at 38
  std::memcpy(head + 70, "P-ID", 4);                 // pageId at 70
  std::string body(reinterpret_cast<const char *>(head), sizeof head);
  body += message;                // message at 102
  body += std::string(65, '\0');  // its NUL and 64 zero bytes
  uint8_t length[2];
  PutLe16(length, static_cast<uint16_t>(body.size()));
  return std::string(reinterpret_cast<const char *>(length), 2) + body;
}

bool Changed(const ServerState &s) {
  return FlagSet(s, kFlagAtChanged);
}

// ---------------------------------------------------------------------------
// Due-time rule

TEST(CalendarYearTest, StoredYearsMapToCalendarYears) {
  // Stored years 0 to 69 count from 2000, 70 to 99 count from 1900, 100 to 1899 are years since
  // 1900, and 1900 on are taken as they stand. So 126 is 2026 and 1899 is 3799.
  struct Row {
    int32_t stored;
    int year;
  } rows[] = {{0, 2000},   {26, 2026},  {69, 2069},   {70, 1970},   {96, 1996},   {99, 1999},
              {100, 2000}, {126, 2026}, {1899, 3799}, {1900, 1900}, {1997, 1997}, {2026, 2026}};
  for (const Row &row : rows) {
    EXPECT_EQ(CalendarYearOf(row.stored), row.year) << row.stored;
  }
}

// The shown year is the calendar year's last two digits, so 126, 2026 and 26 all show 26. Negative
// stored years pass through: -3 shows -3.
TEST(CalendarYearTest, ShownYearIsTheCalendarYearsLastTwoDigits) {
  struct Row {
    int32_t stored;
    int shown;
  } rows[] = {{126, 26}, {2026, 26}, {26, 26}, {96, 96}, {1996, 96}, {100, 0},
              {105, 5},  {5, 5},     {0, 0},   {-3, -3}, {1997, 97}};
  for (const Row &row : rows) EXPECT_EQ(ShownYearOf(row.stored), row.shown) << row.stored;
}

// An entry is due from its minute on: 23:58:59 is still early and 23:59:00 is due. Fields compare
// from the largest down, so 11/30 23:59 is due on 12/1 at 00:00, while 12/2 00:00 is not due on
// 12/1 at 23:59.
TEST_F(QueueTest, AtEntryIsDueFromItsMinuteOn) {
  struct Row {
    const char *what;
    int month, day, year, hour, minute;  // as stored in the entry
    time_t now;
    int due;
  } rows[] = {
      {"a minute early", 12, 31, 96, 23, 59, LocalTimeOf(1996, 12, 31, 23, 58, 59), 0},
      {"at its minute", 12, 31, 96, 23, 59, LocalTimeOf(1996, 12, 31, 23, 59), 1},
      {"later", 12, 31, 96, 23, 59, LocalTimeOf(1997, 1, 1, 0, 0), 1},
      {"long past", 12, 31, 96, 23, 59, LocalTimeOf(2026, 3, 1, 9, 0), 1},
      {"year 00 before 2000", 1, 1, 0, 0, 0, LocalTimeOf(1999, 12, 31, 23, 59), 0},
      {"year 00 from 2000", 1, 1, 0, 0, 0, LocalTimeOf(2000, 1, 1, 0, 0), 1},
      {"four-digit 1997 before it", 6, 1, 1997, 12, 0, LocalTimeOf(1997, 5, 31, 12, 0), 0},
      {"four-digit 1997 is reached", 6, 1, 1997, 12, 0, LocalTimeOf(2026, 1, 1, 0, 0), 1},
      {"26 thirteen days early", 12, 25, 26, 8, 0, LocalTimeOf(2026, 12, 12, 10, 0), 0},
      {"26 the minute before", 12, 25, 26, 8, 0, LocalTimeOf(2026, 12, 25, 7, 59), 0},
      {"26 at its minute", 12, 25, 26, 8, 0, LocalTimeOf(2026, 12, 25, 8, 0), 1},
      {"126 thirteen days early", 12, 25, 126, 8, 0, LocalTimeOf(2026, 12, 12, 10, 0), 0},
      {"126 at its minute", 12, 25, 126, 8, 0, LocalTimeOf(2026, 12, 25, 8, 0), 1},
      {"2026 early", 12, 25, 2026, 8, 0, LocalTimeOf(2026, 12, 12, 10, 0), 0},
      {"2026 at its minute", 12, 25, 2026, 8, 0, LocalTimeOf(2026, 12, 25, 8, 0), 1},
      {"month decides before day", 11, 30, 126, 23, 59, LocalTimeOf(2026, 12, 1, 0, 0), 1},
      {"day decides before hour", 12, 2, 126, 0, 0, LocalTimeOf(2026, 12, 1, 23, 59), 0},
  };
  ServerState &s = S();
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    // The clock for this row; the code under test reads the time through it while use is alive.
    FakeClock clock(row.now);
    ScopedClock use(&clock);
    // Slot 3 is rewritten for each row, and slot 4 is left free.
    SetAt(s, 3, "Bill", "m", row.month, row.day, row.year, row.hour, row.minute);
    // AtEntryDueLocked expects atLock to be held already.
    std::lock_guard<CheckedMutex> hold(s.atLock);
    EXPECT_EQ(AtEntryDueLocked(s, 3), row.due);
    EXPECT_EQ(AtEntryDueLocked(s, 4), 0);  // a free entry is never due
  }
}

// With every slot in use, the search gives -1. After clearing 150 and then 7, the lowest free
// index wins, not the last one freed. Clearing also empties the message and the due time and
// raises the changed flag.
TEST_F(QueueTest, FreeEntriesAreFoundAndClearedInIndexOrder) {
  ServerState &s = S();
  for (int i = 0; i < kAtSlots; ++i) SetAt(s, i, "Bill", "m", 1, 1, 96, 0, 0);
  std::lock_guard<CheckedMutex> hold(s.atLock);
  EXPECT_EQ(FirstFreeAtEntryLocked(s), -1);
  ClearFlag(s, kFlagAtChanged);
  ClearAtEntryLocked(s, 150);
  ClearAtEntryLocked(s, 7);
  EXPECT_TRUE(Changed(s));
  EXPECT_EQ(FirstFreeAtEntryLocked(s), 7);
  EXPECT_EQ(s.at[150].message[0], '\0');
  EXPECT_EQ(s.at[150].due.month, 0);
}

// ---------------------------------------------------------------------------
// at.dat records

TEST(AtRecordTest, EncodesEveryFieldAtItsOffset) {
  AtEntry entry{};
  entry.inUse = 1;
  entry.due = DueTime{5, 30, 8, 25, 12, 126, 0x01020304, -1, 0};
  CopyField(entry.name, sizeof entry.name, "Bill");
  CopyField(entry.pageId, sizeof entry.pageId, "1234");
  CopyField(entry.message, sizeof entry.message, "Hi");

  // The body is the 102-byte head + "Hi" + its NUL and 64 zero bytes = 169 bytes. Each time field
  // is 32-bit little-endian at 4-byte steps from offset 2, so weekday 0x01020304 is stored as 04
  // 03 02 01 and yearDay -1 as four FF bytes.
  std::vector<uint8_t> expected(2 + 169, 0);
  expected[0] = 169;  // L = 2 + 167, little-endian
  uint8_t *body = expected.data() + 2;
  body[0] = 1;
  body[2] = 5;      // second
  body[6] = 30;     // minute
  body[10] = 8;     // hour
  body[14] = 25;    // day
  body[18] = 12;    // month
  body[22] = 126;   // year
  body[26] = 0x04;  // weekday, byte order 04 03 02 01
  body[27] = 0x03;
  body[28] = 0x02;
  body[29] = 0x01;
  std::memset(body + 30, 0xFF, 4);  // day of year -1
  std::memcpy(body + 38, "Bill", 4);
  std::memcpy(body + 70, "1234", 4);
  std::memcpy(body + 102, "Hi", 2);

  // Filled with 0xEE so that any byte the encoder leaves unwritten shows up in the comparison; the
  // return value is the record's length.
  std::vector<uint8_t> out(2 + kAtEntryImageSize, 0xEE);
  ASSERT_EQ(EncodeAtRecord(entry, out.data(), out.size()), expected.size());
  out.resize(expected.size());
  EXPECT_EQ(out, expected);

  AtEntry back;
  // Decoding takes the body after the length bytes, with L as its size.
  DecodeAtRecord(expected.data() + 2, 169, &back);
  EXPECT_EQ(back.inUse, 1);
  EXPECT_EQ(back.due.weekday, 0x01020304);
  EXPECT_EQ(back.due.yearDay, -1);
  EXPECT_EQ(back.due.year, 126);
  EXPECT_STREQ(back.name, "Bill");
  EXPECT_STREQ(back.pageId, "1234");
  EXPECT_STREQ(back.message, "Hi");

  uint8_t small[170];
  // 170 bytes is one short of the 171-byte record, so the encoder writes no record and returns 0.
  EXPECT_EQ(EncodeAtRecord(entry, small, sizeof small), 0u);  // one byte short
}

TEST(AtRecordTest, MessageTooLongForARecordIsCutToFit) {
  AtEntry entry{};
  entry.inUse = 1;
  // kMessageCapacity - 1 characters do not fit a record: L is capped at kAtEntryImageSize, and the
  // message read back holds kAtMaxMessage characters.
  std::memset(entry.message, 'x', kMessageCapacity - 1);
  std::vector<uint8_t> out(2 + kAtEntryImageSize);
  ASSERT_EQ(EncodeAtRecord(entry, out.data(), out.size()), 2 + kAtEntryImageSize);
  EXPECT_EQ(out[0] | (out[1] << 8), static_cast<int>(kAtEntryImageSize));
  AtEntry back;
  DecodeAtRecord(out.data() + 2, kAtEntryImageSize, &back);
  EXPECT_EQ(std::strlen(back.message), kAtMaxMessage);
}

// ---------------------------------------------------------------------------
// Loading and saving at.dat

TEST_F(QueueTest, LoadTakesRecordsIntoSlotsInFileOrder) {
  // Slots follow file order, whatever the messages say: Ann goes to slot 0 and Bill to slot 1.
  // Loading clears the changed flag, since the queue then matches the file.
  scratch_.Write(
      "at.dat", HandRecord("Ann", "second slot?", 7, 126) + HandRecord("Bill", "no, first", 0, 96));
  ServerState &s = S();
  SetFlag(s, kFlagAtChanged);
  EXPECT_EQ(LoadAtFile(s), 2);
  EXPECT_FALSE(Changed(s));
  EXPECT_STREQ(s.at[0].name, "Ann");
  EXPECT_STREQ(s.at[0].pageId, "P-ID");
  EXPECT_STREQ(s.at[0].message, "second slot?");
  EXPECT_EQ(s.at[0].due.minute, 7);
  EXPECT_EQ(s.at[0].due.year, 126);
  EXPECT_STREQ(s.at[1].name, "Bill");
  EXPECT_EQ(s.at[1].inUse, 1);
  EXPECT_EQ(InUseCount(s), 2);
}

// A record cut anywhere, in its length or in its body, ends loading and keeps the records before
// it. An empty file loads 0, and a file with 3 records more than kAtSlots loads kAtSlots.
TEST_F(QueueTest, LoadStopsAtACutRecordOrAfterTheLastSlot) {
  const std::string one = HandRecord("Bill", "kept", 1, 96);
  const std::string two = HandRecord("Ann", "cut", 2, 96);
  std::string many;
  for (int i = 0; i < kAtSlots + 3; ++i) many += one;
  struct Row {
    const char *what;
    std::string file;
    int loaded;
  } rows[] = {
      {"record body cut short", one + two.substr(0, two.size() - 1), 1},
      {"length cut short", one + two.substr(0, 1), 1},
      {"empty file", "", 0},
      {"more records than slots", many, kAtSlots},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    // A fresh state for each row, so counts from earlier rows do not add up.
    StatePtr fresh(CreateServerState());
    scratch_.Write("at.dat", row.file);
    EXPECT_EQ(LoadAtFile(*fresh), row.loaded);
    EXPECT_EQ(InUseCount(*fresh), row.loaded);
    if (row.loaded > 0) {
      EXPECT_STREQ(fresh->at[0].message, "kept");
    }
  }
}

// The fixture's folder has no at.dat.
TEST_F(QueueTest, MissingFileLeavesTheQueueEmpty) {
  EXPECT_EQ(LoadAtFile(S()), 0);
  EXPECT_EQ(InUseCount(S()), 0);
}

TEST_F(QueueTest, RecordLongerThanAnEntryNeverOverrunsIt) {
  // L = 20000: the image is 16102 bytes, the message area has no NUL.
  std::string big(2, '\0');
  big[0] = static_cast<char>(20000 & 0xFF);
  big[1] = static_cast<char>(20000 >> 8);
  std::string body(20000, 'x');
  // The body sets in use, zeroes the time fields from 2 to 37, and fills name and pageId with 64
  // 'n's and no NUL; everything from offset 102 on is message.
  body[0] = 1;
  body[1] = 0;
  body.replace(2, 36, std::string(36, '\0'));
  body.replace(38, 64, std::string(64, 'n'));  // name and pageId without NUL
  scratch_.Write("at.dat", big + body + HandRecord("Ann", "after", 3, 96));

  ServerState &s = S();
  // Each string is cut to its capacity less one, and the loader skips all 20000 bytes, so "after"
  // lands in slot 1.
  ASSERT_EQ(LoadAtFile(s), 2);
  EXPECT_EQ(std::strlen(s.at[0].message), kMessageCapacity - 1);
  EXPECT_EQ(std::strlen(s.at[0].name), kNameCapacity - 1);
  EXPECT_EQ(std::strlen(s.at[0].pageId), kNameCapacity - 1);
  EXPECT_STREQ(s.at[1].message, "after");  // the next record still lines up
}

TEST_F(QueueTest, SavedEntriesReloadIntoTheFirstSlots) {
  ServerState &s = S();
  // Slots 5 and 17 are saved in slot order and reload as slots 0 and 1. The temporary at.dat.tmp
  // is gone after a good save.
  SetAt(s, 5, "Bill", "from five", 12, 25, 126, 8, 0);
  SetAt(s, 17, "Ann", "from seventeen", 1, 2, 97, 3, 4);
  ASSERT_EQ(SaveAtFile(s), 0);
  EXPECT_FALSE(Changed(s));
  EXPECT_FALSE(scratch_.Exists("at.dat.tmp"));

  StatePtr fresh(CreateServerState());
  ASSERT_EQ(LoadAtFile(*fresh), 2);
  EXPECT_STREQ(fresh->at[0].message, "from five");
  EXPECT_EQ(fresh->at[0].due.year, 126);
  EXPECT_STREQ(fresh->at[1].message, "from seventeen");
  EXPECT_EQ(fresh->at[1].due.minute, 4);
  EXPECT_EQ(fresh->at[5].inUse, 0);

  // Unchanged since loading: nothing is written.
  std::remove("at.dat");
  EXPECT_EQ(SaveAtFile(*fresh), 0);
  EXPECT_FALSE(scratch_.Exists("at.dat"));
}

// Emptying the queue still writes a file: at.dat exists with zero records instead of keeping the
// old ones.
TEST_F(QueueTest, DeletingEveryEntryWritesAnEmptyFile) {
  ServerState &s = S();
  SetAt(s, 0, "Bill", "gone soon", 1, 1, 96, 0, 0);
  ASSERT_EQ(SaveAtFile(s), 0);
  ASSERT_NE(scratch_.Read("at.dat"), "");
  {
    std::lock_guard<CheckedMutex> hold(s.atLock);
    ClearAtEntryLocked(s, 0);
  }
  ASSERT_EQ(SaveAtFile(s), 0);
  EXPECT_TRUE(scratch_.Exists("at.dat"));
  EXPECT_EQ(scratch_.Read("at.dat"), "");
}

TEST_F(QueueTest, FailedSaveKeepsTheOldFileAndRetriesLater) {
  ServerState &s = S();
  scratch_.Write("at.dat", "OLD");
  ASSERT_EQ(mkdir(scratch_.File("at.dat.tmp").c_str(), 0700), 0);  // the temp file cannot be made
  SetAt(s, 0, "Bill", "new", 1, 1, 96, 0, 0);

  // The failed save returns 1, keeps the changed flag so a later save tries again, and leaves
  // at.dat as it was.
  EXPECT_EQ(SaveAtFile(s), 1);
  EXPECT_TRUE(Changed(s));
  EXPECT_EQ(scratch_.Read("at.dat"), "OLD");

  // With the folder gone, the same state saves and reloads.
  ASSERT_EQ(rmdir(scratch_.File("at.dat.tmp").c_str()), 0);
  EXPECT_EQ(SaveAtFile(s), 0);
  EXPECT_FALSE(Changed(s));
  StatePtr fresh(CreateServerState());
  ASSERT_EQ(LoadAtFile(*fresh), 1);
  EXPECT_STREQ(fresh->at[0].message, "new");
}

// An explicit path into a folder that does not exist fails with 1 and keeps the changed flag.
TEST_F(QueueTest, SaveIntoAMissingFolderFails) {
  ServerState &s = S();
  SetAt(s, 0, "Bill", "m", 1, 1, 96, 0, 0);
  EXPECT_EQ(SaveAtFile(s, scratch_.File("no-such-folder/at.dat").c_str()), 1);
  EXPECT_TRUE(Changed(s));
}

// ---------------------------------------------------------------------------
// Moving due pages

TEST_F(QueueTest, AtQueuePassMovesDueEntriesAndClearsThem) {
  FakeClock clock(LocalTimeOf(2026, 6, 1, 12, 0));
  ScopedClock use(&clock);
  ServerState &s = S();
  SetAt(s, 0, "Bill", "due", 5, 31, 126, 9, 0);
  SetAt(s, 1, "Ghost", "nobody", 5, 31, 126, 9, 0);  // no longer in the directory
  SetAt(s, 2, "Bill", "later", 6, 2, 126, 12, 0);
  SetAt(s, 3, "Team", "group", 1, 1, 96, 0, 0);
  ClearFlag(s, kFlagAtChanged);

  // At 2026-06-01 12:00, slots 0, 1 and 3 are due and slot 2 is not. The return value counts
  // entries taken out, Ghost's included, not pages: slot 0 gives one Bill page, Ghost gives none,
  // and Team gives one page for Bill and one for Ann.
  EXPECT_EQ(AtQueuePass(s), 3);
  EXPECT_TRUE(Changed(s));
  EXPECT_EQ(InUseCount(s), 1);
  EXPECT_STREQ(s.at[2].message, "later");
  ASSERT_EQ(NowQueueCount(s), 3);
  const std::vector<PageItem> pages = NowPages(s);
  ASSERT_GE(pages.size(), 3u);
  EXPECT_STREQ(pages[0].message, "due");
  EXPECT_STREQ(pages[1].name, "Bill");
  EXPECT_STREQ(pages[2].name, "Ann");
  EXPECT_STREQ(pages[2].message, "group");
  // Nobody posted the idle event: each due entry waited the full minute.
  EXPECT_EQ(clock.Waits(), (std::vector<long>{60000, 60000, 60000}));
  EXPECT_EQ(CountOf(Log(), "Queued"), 0);  // moved without logging

  // With the idle event posted, the pass moves slot 4 without waiting.
  s.requestIdleEvent.Post();
  SetAt(s, 4, "Bill", "idle", 1, 1, 96, 0, 0);
  EXPECT_EQ(AtQueuePass(s), 1);
  EXPECT_EQ(clock.Waits().size(), 3u);  // no wait when the service is idle
}

// Fills the NOW queue up to free slots left.
void FillNowLeaving(ServerState &s, int free) {
  // Empties the NOW queue, then pushes 6-character fillers until exactly free slots remain below
  // kNowSlots - 1, the most the queue holds.
  std::lock_guard<CheckedMutex> hold(s.nowLock);
  NowClearLocked(s);
  while (kNowSlots - 1 - NowCountLocked(s) > free) NowPushLocked(s, "Bill", "1234", "filler", 6);
}

TEST_F(QueueTest, DuePageWaitsForRoomInTheNowQueueAndIsLoggedOnce) {
  FakeClock clock(LocalTimeOf(2026, 6, 1, 12, 0));
  ScopedClock use(&clock);
  ServerState &s = S();
  s.requestIdleEvent.Post();
  // Three pieces at Bill's limit of 230: 210 + 210 + 80 characters.
  const std::string threePieces(500, 'x');
  struct Row {
    const char *what;
    const char *name;
    std::string message;
    int freeBefore;  // free NOW slots at the first passes
    int pieces;      // slots it takes once there is room
  } rows[] = {
      {"one piece, queue full", "Bill", "short", 0, 1},
      {"three pieces, two slots free", "Bill", threePieces, 2, 3},
      {"group of two, one slot free", "Team", "both", 1, 2},
  };
  // In each row, two passes with too little room queue nothing, change nothing, and log the wait
  // and the full queue once. Then, with exactly the room the entry needs, one pass moves it and
  // the queue is full again.
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    scratch_.Write("log.txt", "");
    FillNowLeaving(s, row.freeBefore);
    SetAt(s, 7, row.name, row.message.c_str(), 5, 31, 126, 9, 0);
    ClearFlag(s, kFlagAtChanged);

    EXPECT_EQ(AtQueuePass(s), 0);
    EXPECT_EQ(AtQueuePass(s), 0);
    EXPECT_EQ(InUseCount(s), 1);  // still waiting, unchanged
    EXPECT_FALSE(Changed(s));
    EXPECT_EQ(NowQueueCount(s), kNowSlots - 1 - row.freeBefore);  // no piece went in
    EXPECT_EQ(CountOf(Log(), "waits in the AT queue"), 1) << Log();
    EXPECT_EQ(CountOf(Log(), "Now queue is full"), 1);

    FillNowLeaving(s, row.pieces);  // the engine sent some pages
    EXPECT_EQ(AtQueuePass(s), 1);
    EXPECT_EQ(InUseCount(s), 0);
    EXPECT_EQ(NowQueueCount(s), kNowSlots - 1);
    EXPECT_EQ(CountOf(Log(), "waits in the AT queue"), 1);
  }

  // A page that waited and went is logged again if a new one waits in
  // its slot.
  scratch_.Write("log.txt", "");
  FillNowLeaving(s, 0);
  SetAt(s, 7, "Bill", "again", 5, 31, 126, 9, 0);
  AtQueuePass(s);
  EXPECT_EQ(CountOf(Log(), "waits in the AT queue"), 1);
}

// 45 pieces of 210 characters: with 38 slots free nothing moves. Once the ring is empty the entry
// is queued, the ring ends full, and the full queue is logged once as an error.
TEST_F(QueueTest, PageLongerThanTheWholeRingIsQueuedOnceTheRingIsEmpty) {
  FakeClock clock(LocalTimeOf(2026, 6, 1, 12, 0));
  ScopedClock use(&clock);
  ServerState &s = S();
  s.requestIdleEvent.Post();
  // 45 pieces of 210 characters at Bill's limit: more than the ring holds.
  SetAt(s, 0, "Bill", std::string(45 * 210, 'x').c_str(), 5, 31, 126, 9, 0);
  FillNowLeaving(s, 38);
  EXPECT_EQ(AtQueuePass(s), 0);
  FillNowLeaving(s, kNowSlots - 1);
  EXPECT_EQ(AtQueuePass(s), 1);
  EXPECT_EQ(NowQueueCount(s), kNowSlots - 1);
  EXPECT_EQ(CountOf(Log(), "Error: Now queue is full"), 1);
}

// KeepNowPagesInAtQueue moves NOW pages into free AT entries in queue order and stops when no
// entry is free. With two free, "one" and "two" are kept, and "three" and "four" are logged as not
// kept.
TEST_F(QueueTest, StopKeepsNowPagesInTheAtQueueInOrderAsFarAsThereIsRoom) {
  FakeClock clock(LocalTimeOf(2026, 6, 1, 12, 0));
  ScopedClock use(&clock);
  struct Row {
    const char *what;
    int atFree;  // free AT entries before the stop
    int kept;    // of the four NOW pages
  } rows[] = {{"room for all", kAtSlots, 4}, {"room for two", 2, 2}, {"no room", 0, 0}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    // A fresh state with one system and two people, so the queued names can be resolved.
    StatePtr fresh(CreateServerState());
    ServerState &s = *fresh;
    AddSystem(s, "Alpha", 230);
    AddPerson(s, "Bill", "1234", "Alpha", PagerType::Alphanumeric);
    AddPerson(s, "Ann", "5678", "Alpha", PagerType::Alphanumeric);
    scratch_.Write("log.txt", "");
    // Timed pages in the last entries, so the free ones come first.
    for (int i = row.atFree; i < kAtSlots; ++i) SetAt(s, i, "Ann", "timed", 12, 25, 126, 8, 0);
    ClearFlag(s, kFlagAtChanged);
    ASSERT_GE(QueuePage(s, "Bill", "one", false), 0);
    ASSERT_GE(QueuePage(s, "Ann", "two", false), 0);
    // "1234" is Bill's page ID, given here as the name.
    ASSERT_GE(QueuePage(s, "1234", "three", false), 0);
    {
      std::lock_guard<CheckedMutex> hold(s.nowLock);
      NowPushLocked(s, "Bill\nX", "1234", "four", 4);  // as a group member could be
    }

    EXPECT_EQ(KeepNowPagesInAtQueue(s), row.kept);
    EXPECT_EQ(NowQueueCount(s), 0);
    EXPECT_EQ(Changed(s), row.kept > 0);
    const char *names[] = {"Bill", "Ann", "1234", "Bill\nX"};
    const char *ids[] = {"1234", "5678", "1234", "1234"};
    const char *messages[] = {"one", "two", "three", "four"};
    for (int i = 0; i < row.kept; ++i) {
      const AtEntry &e = s.at[static_cast<size_t>(i)];
      EXPECT_EQ(e.inUse, 1);
      EXPECT_STREQ(e.name, names[i]);
      EXPECT_STREQ(e.pageId, ids[i]);
      EXPECT_STREQ(e.message, messages[i]);
      EXPECT_EQ(e.due.year, 126);  // years since 1900, like "in N minutes"
      std::lock_guard<CheckedMutex> hold(s.atLock);
      EXPECT_TRUE(AtEntryDueLocked(s, i));  // due at once
    }
    const std::string log = Log();
    EXPECT_EQ(CountOf(log, "not kept"), 4 - row.kept) << log;
    if (row.kept < 4) {
      // The newline in the name shows as a space in the log line.
      EXPECT_NE(log.find("Error: AT queue is full - page for Bill X not kept\n"),
                std::string::npos);
    }
    // One summary line covers all kept pages, and none is written when nothing was kept.
    EXPECT_EQ(CountOf(log, "Kept "), row.kept > 0 ? 1 : 0);
  }
}

TEST_F(QueueTest, KeptPagesGoBackIntoTheNowQueueInOrder) {
  FakeClock clock(LocalTimeOf(2026, 6, 1, 12, 0));
  ScopedClock use(&clock);
  ServerState &s = S();
  // Slot 0 holds a timed page, so the three kept pages go into slots 1 to 3.
  SetAt(s, 0, "Ann", "timed, not due", 12, 25, 126, 8, 0);
  ASSERT_GE(QueuePage(s, "Bill", "first", false), 0);
  ASSERT_GE(QueuePage(s, "Team", "second", false), 0);  // Bill, then Ann
  ASSERT_EQ(KeepNowPagesInAtQueue(s), 3);
  ASSERT_EQ(SaveAtFile(s), 0);

  StatePtr restarted(CreateServerState());
  // The restarted state needs the directory to queue pages by name.
  restarted->config = s.config;
  ASSERT_EQ(LoadAtFile(*restarted), 4);
  restarted->requestIdleEvent.Post();
  // An hour later the kept pages are due but Dec 25 is not; the pass returns them in the order
  // they were first queued.
  clock.Advance(3600);
  EXPECT_EQ(AtQueuePass(*restarted), 3);
  EXPECT_EQ(NowNames(*restarted), (std::vector<std::string>{"Bill", "Bill", "Ann"}));
  const std::vector<PageItem> pages = NowPages(*restarted);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_STREQ(pages[0].message, "first");
  EXPECT_STREQ(pages[2].message, "second");
  EXPECT_EQ(InUseCount(*restarted), 1);  // the timed page still waits
}

// On failure, SaveChangedAtFile logs one error line and leaves the flag set. The next call, with
// the default path, writes the file, and the third has nothing to do.
TEST_F(QueueTest, FailedSaveAfterARequestIsLoggedAndLeftForTheSaver) {
  ServerState &s = S();
  SetAt(s, 0, "Bill", "m", 1, 1, 96, 0, 0);
  EXPECT_EQ(SaveChangedAtFile(s, scratch_.File("no-such-folder/at.dat").c_str()), 1);
  EXPECT_TRUE(Changed(s));
  EXPECT_EQ(CountOf(Log(), "Error: Cannot write at.dat - it is saved again later\n"), 1);
  EXPECT_EQ(SaveChangedAtFile(s), 0);
  EXPECT_FALSE(Changed(s));
  EXPECT_EQ(SaveChangedAtFile(s), 0);  // nothing changed: nothing written or logged
  EXPECT_EQ(CountOf(Log(), "Error"), 1);
}

// A clock that runs a hook while the AT task waits for the idle event.
class HookClock final : public Clock {
 public:
  HookClock(time_t now, std::function<void()> hook) : now_(now), hook_(std::move(hook)) {}
  time_t Now() override { return now_; }
  int64_t MonotonicMs() override { return 0; }
  // Never blocks: if ready is false, it runs the hook once, standing for whatever happens during
  // the wait, then checks ready afresh. MonotonicMs stays 0 and SleepMs returns at once.
  bool WaitFor(std::condition_variable &, std::unique_lock<std::mutex> &, long,
               const std::function<bool()> &ready) override {
    if (!ready()) hook_();
    return ready();
  }
  void SleepMs(long) override {}

 private:
  time_t now_;
  std::function<void()> hook_;
};

// The pass must look at the entry again after the wait. A deleted entry is gone; one replaced by a
// not-due entry stays in the queue.
TEST_F(QueueTest, EntryChangedDuringTheWaitIsNotMoved) {
  struct Row {
    const char *what;
    bool refill;  // put a different, not yet due entry into the slot
  } rows[] = {{"deleted", false}, {"deleted and slot reused", true}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    ServerState &s = S();
    ClearNowQueue(s);
    SetAt(s, 0, "Bill", "old", 1, 1, 96, 0, 0);
    HookClock clock(LocalTimeOf(2026, 6, 1, 12, 0), [&] {
      // A request handled meanwhile needs atLock: the task must not hold it.
      EXPECT_FALSE(s.atLock.HeldByMe());
      // Returning here avoids locking atLock again below while it is already held.
      if (s.atLock.HeldByMe()) return;
      {
        std::lock_guard<CheckedMutex> hold(s.atLock);
        ClearAtEntryLocked(s, 0);
      }
      if (row.refill) SetAt(s, 0, "Ann", "new", 12, 31, 126, 23, 59);
    });
    ScopedClock use(&clock);
    // Nothing is moved in either row.
    EXPECT_EQ(AtQueuePass(s), 0);
    EXPECT_EQ(NowQueueCount(s), 0);
    EXPECT_EQ(InUseCount(s), row.refill ? 1 : 0);
  }
}

TEST_F(QueueTest, NothingIsMovedOnceTheServerIsStopping) {
  // The stop comes while the task waits for the request service: the
  // entry must stay in the AT queue, where the shutdown saves it.
  ServerState &s = S();
  SetAt(s, 0, "Bill", "due", 5, 31, 126, 9, 0);
  HookClock clock(LocalTimeOf(2026, 6, 1, 12, 0), [&] { s.stopEvent.Post(); });
  ScopedClock use(&clock);
  // The stop posted from the wait hook leaves the due entry in place.
  EXPECT_EQ(AtQueuePass(s), 0);
  EXPECT_EQ(InUseCount(s), 1);
  EXPECT_EQ(NowQueueCount(s), 0);
}

TEST_F(QueueTest, AtTaskMovesAnEntryWhenItFallsDueAndStops) {
  FakeClock clock(LocalTimeOf(2026, 6, 1, 12, 0));
  ScopedClock use(&clock);
  ServerState &s = S();
  // The idle event is posted, so the task's move does not wait on it.
  s.requestIdleEvent.Post();
  SetAt(s, 9, "Bill", "at two past", 6, 1, 126, 12, 2);

  std::thread task(AtQueueTask, &s);
  bool moved = WaitUntil([&] { return NowQueueCount(s) == 1; });
  // stopEvent ends the task. join comes before the asserts, because leaving a std::thread joinable
  // at its destruction ends the program.
  s.stopEvent.Post();
  task.join();
  ASSERT_TRUE(moved);
  ASSERT_FALSE(NowPages(s).empty());
  EXPECT_STREQ(NowPages(s)[0].message, "at two past");
  EXPECT_GE(clock.Now(), LocalTimeOf(2026, 6, 1, 12, 2));
}

TEST_F(QueueTest, SaverTaskWritesChangesAndStops) {
  FakeClock clock(LocalTimeOf(2026, 6, 1, 12, 0));
  ScopedClock use(&clock);
  ServerState &s = S();
  SetAt(s, 0, "Bill", "one", 1, 1, 96, 0, 0);

  // ChangedAtTask writes at.dat whenever the changed flag is set; the second change shows up as a
  // larger file.
  std::thread task(ChangedAtTask, &s);
  bool first = WaitUntil([&] { return !Changed(s) && scratch_.Exists("at.dat"); });
  size_t firstSize = scratch_.Read("at.dat").size();
  SetAt(s, 1, "Ann", "two", 1, 1, 96, 0, 0);
  bool second = WaitUntil([&] { return scratch_.Read("at.dat").size() > firstSize; });
  s.stopEvent.Post();
  task.join();
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
  StatePtr fresh(CreateServerState());
  // Both entries reload from the file that the task wrote.
  EXPECT_EQ(LoadAtFile(*fresh, scratch_.File("at.dat").c_str()), 2);
}

}  // namespace
