// The request service driven in-process: ServeRequest with encoded
// requests against a small directory, a fake clock at 23:00 on 12-31-96
// and a scratch working directory for log.txt.
#include "server/service.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "common/format.h"
#include "common/text.h"
#include "server/at_file.h"
#include "server/at_queue.h"
#include "server/now_queue.h"
#include "server/queue.h"
#include "server/queue_tasks.h"
#include "tests/support/directory.h"
#include "tests/support/fake_clock.h"
#include "tests/support/requests.h"
#include "tests/support/scratch.h"

namespace {

// Builds an AtTime request whose message is "timed". Month, day and hour are narrowed to 8 bits
// and the year to 16 bits, as the request record carries them.
RequestFields AtTime(int16_t command, const char *name, int month, int day, int year, int hour,
                     int minute) {
  RequestFields fields;
  fields.command = command;
  fields.timing = kTimingAtTime;
  fields.name = name;
  fields.message = "timed";
  fields.month = static_cast<uint8_t>(month);
  fields.day = static_cast<uint8_t>(day);
  fields.year = static_cast<uint16_t>(year);
  fields.hour = static_cast<uint8_t>(hour);
  fields.minute = minute;
  return fields;
}

// Members are built in declaration order, so the working directory and the fake clock are in place
// before the state exists. Each test starts with system Tap1 (limit 230), Bill, Ann, Bob and the
// group Team.
class ServiceTest : public ::testing::Test {
 protected:
  ServiceTest() : s(CreateServerState()) {
    AddSystem("Tap1");
    AddName("Bill", "5551234");
    AddName("Ann", "111");
    AddName("Bob", "222");
    AddGroup("Team", "Ann,Bob,");
  }
  // Tests can switch the log file with SetLogFileName. Resetting it here keeps the next test on
  // log.txt.
  ~ServiceTest() override { SetLogFileName(nullptr); }

  void AddSystem(const char *name) { ::AddSystem(*s, name, 230); }
  void AddName(const char *name, const char *pageId) {
    ::AddPerson(*s, name, pageId, "Tap1", PagerType::Alphanumeric);
  }
  GroupEntry &AddGroup(const char *name, const char *members) {
    // The group index returned by AddGroup selects the entry, so a test can overwrite its member
    // bytes directly.
    return s->config.groups[static_cast<size_t>(::AddGroup(*s, name, members))];
  }

  // Every reply is checked to lie within 0..kReplyCapacity before it is turned into a string, so
  // an out-of-range length fails here instead of reading past the buffer.
  std::string ServeBytes(const std::vector<uint8_t> &bytes) {
    ServeRequest(*s, bytes.data(), bytes.size());
    EXPECT_GE(s->replyLength, 0);
    EXPECT_LE(static_cast<size_t>(s->replyLength), kReplyCapacity);
    return std::string(s->reply, static_cast<size_t>(s->replyLength));
  }
  std::string Serve(const RequestFields &fields) { return ServeBytes(EncodeRequest(fields)); }

  std::vector<std::string> NowNames() { return ::NowNames(*s); }
  // pageId of every AT entry in use, in slot order.
  std::vector<std::string> AtPageIds() {
    std::vector<std::string> out;
    for (const AtEntry &e : s->at) {
      if (e.inUse != 0) out.push_back(e.pageId);
    }
    return out;
  }
  int AtCount() { return static_cast<int>(AtPageIds().size()); }

  ScratchDir dir;
  ScopedCwd cwd{dir.Path()};
  FakeClock clock{LocalTimeOf(1996, 12, 31, 23, 0)};
  ScopedClock useClock{&clock};
  std::unique_ptr<ServerState> s;
};

// --- Commands and timings -------------------------------------------------

struct CommandRow {
  const char *what;
  int16_t command;
  int16_t timing;
  const char *name;
  const char *reply;
  std::vector<std::string> nowNames;  // NOW queue afterwards
  std::vector<std::string> atIds;     // AT pager IDs afterwards
};

// Each row builds fresh state holding only Tap1 and Bill, so one row's queued pages never reach
// the next. After every request, whatever its reply, requestIdleEvent must be posted.
TEST_F(ServiceTest, EachCommandAndTimingGivesItsReplyAndQueueChange) {
  const std::vector<CommandRow> rows = {
      {"unknown command 7 acts as Page", 7, kTimingNow, "Bill", "OK", {"Bill"}, {}},
      {"Page to a pager ID", kCommandPage, kTimingNow, "5551234", "OK", {"5551234"}, {}},
      {"Page to nobody",
       kCommandPage,
       kTimingNow,
       "Nobody",
       "ERR: Invalid name or Now queue is full",
       {},
       {}},
      {"timing 3 does nothing", kCommandPage, 3, "Bill", "OK", {}, {}},
      {"timing -1 does nothing", kCommandPage, -1, "Bill", "OK", {}, {}},
      {"PageKnownName, unknown",
       kCommandPageKnownName,
       kTimingNow,
       "Nobody",
       "ERR - Name not valid",
       {},
       {}},
      {"PageKnownName, unknown, timed",
       kCommandPageKnownName,
       kTimingAtTime,
       "5551234",
       "ERR - Name not valid",
       {},
       {}},
      {"PageKnownName ignores case", kCommandPageKnownName, kTimingNow, "bILL", "OK", {"bILL"}, {}},
      {"Page AtTime stores the PageID", kCommandPage, kTimingAtTime, "Bill", "OK", {}, {"5551234"}},
      {"Page AtTime to an unknown ID stores it",
       kCommandPage,
       kTimingAtTime,
       "999",
       "OK",
       {},
       {"999"}},
      {"PageAsGiven AtTime stores the text",
       kCommandPageAsGiven,
       kTimingAtTime,
       "Bill",
       "OK",
       {},
       {"Bill"}},
      {"command -3 AtTime acts as Page", -3, kTimingAtTime, "Bill", "OK", {}, {"5551234"}},
  };
  for (const CommandRow &row : rows) {
    SCOPED_TRACE(row.what);
    s = std::unique_ptr<ServerState>(CreateServerState());
    AddSystem("Tap1");
    AddName("Bill", "5551234");
    // Every row gets the same due date, 1-2-97 3:04, and the row's timing replaces AtTime
    // afterwards. Timings other than Now and AtTime therefore reply OK and queue nothing.
    RequestFields fields = AtTime(row.command, row.name, 1, 2, 97, 3, 4);
    fields.timing = row.timing;
    EXPECT_EQ(Serve(fields), row.reply);
    EXPECT_EQ(NowNames(), row.nowNames);
    EXPECT_EQ(AtPageIds(), row.atIds);
    EXPECT_TRUE(s->requestIdleEvent.IsPosted());
  }
}

// Two timed pages are checked. Reloading them from at.dat into a second state proves each was
// written to disk before its reply, and the cleared kFlagAtChanged shows the saver has nothing
// left to do.
TEST_F(ServiceTest, TimedPagesFillEveryFieldAndLogTheirLines) {
  EXPECT_EQ(Serve(AtTime(kCommandPage, "Bill", 1, 2, 97, 3, 4)), "OK");
  RequestFields later;
  later.timing = kTimingInMinutes;
  later.name = "Ann";
  later.message = "in ninety";
  later.minute = 90;  // 23:00 on 12-31-96 + 90 min
  EXPECT_EQ(Serve(later), "OK");
  // Both were saved before their replies: at.dat holds them, nothing is
  // left for the saver.
  EXPECT_FALSE(FlagSet(*s, kFlagAtChanged));
  {
    std::unique_ptr<ServerState> loaded(CreateServerState());
    ASSERT_EQ(LoadAtFile(*loaded), 2);
    EXPECT_TRUE(SameAtEntry(loaded->at[0], s->at[0]));
    EXPECT_TRUE(SameAtEntry(loaded->at[1], s->at[1]));
  }

  const AtEntry &at = s->at[0];
  EXPECT_EQ(at.inUse, 1);
  EXPECT_STREQ(at.name, "Bill");
  EXPECT_STREQ(at.pageId, "5551234");
  EXPECT_STREQ(at.message, "timed");
  const DueTime &d = at.due;
  // An AtTime page keeps the client's numbers as sent: year 97, month 1. Weekday, day of year and
  // daylight stay 0, since nothing computes them for this timing.
  EXPECT_EQ((std::vector<int>{d.second, d.minute, d.hour, d.day, d.month, d.year, d.weekday,
                              d.yearDay, d.daylight}),
            (std::vector<int>{0, 4, 3, 2, 1, 97, 0, 0, 0}));

  const AtEntry &in = s->at[1];
  EXPECT_STREQ(in.name, "Ann");
  EXPECT_STREQ(in.pageId, "111");
  EXPECT_STREQ(in.message, "in ninety");
  const DueTime &e = in.due;
  // 1-1-97 0:30, a Wednesday, day 0 of the year; year counted from 1900.
  EXPECT_EQ((std::vector<int>{e.second, e.minute, e.hour, e.day, e.month, e.year, e.weekday,
                              e.yearDay, e.daylight}),
            (std::vector<int>{0, 30, 0, 1, 1, 97, 3, 0, 0}));

  EXPECT_EQ(dir.Read("log.txt"),
            "12-31-96 23:00 Queued: Will page Bill at 1-2-97 3:04\n"
            "12-31-96 23:00 Queued: Will delay page of Ann till 1-1-97 0:30\n");
}

// A message of kRequestMaxMessage characters is cut to kAtMaxMessage in the AT entry. The entry
// then still encodes into a record of 2 + kAtEntryImageSize bytes.
TEST_F(ServiceTest, TimedMessageLongerThanAnAtRecordIsCutToFit) {
  std::string longText(kRequestMaxMessage, 'x');
  RequestFields fields = AtTime(kCommandPage, "Bill", 1, 2, 97, 3, 4);
  fields.message = longText.c_str();
  EXPECT_EQ(Serve(fields), "OK");
  EXPECT_EQ(BoundedLength(s->at[0].message, kMessageCapacity), kAtMaxMessage);
  // The whole record fits, so at.dat keeps the same text.
  std::vector<uint8_t> record(2 + kAtEntryImageSize);
  EXPECT_GT(EncodeAtRecord(s->at[0], record.data(), record.size()), 0u);
}

// The NOW ring accepts kNowSlots - 1 pages, while the AT table accepts all kAtSlots. Once full,
// both timed forms get the AT refusal. rfind from size-2 skips the final newline and lands on the
// end of the line before, so substr yields the last log line only.
TEST_F(ServiceTest, FullQueuesAreRefusedWithTheirReplies) {
  RequestFields now;
  now.name = "Bill";
  now.message = "m";
  for (int i = 0; i < kNowSlots - 1; ++i) ASSERT_EQ(Serve(now), "OK") << i;
  EXPECT_EQ(Serve(now), "ERR: Invalid name or Now queue is full");
  EXPECT_EQ(NowQueueCount(*s), kNowSlots - 1);

  RequestFields in;
  in.timing = kTimingInMinutes;
  in.name = "Bill";
  in.minute = 5;
  for (int i = 0; i < kAtSlots; ++i) ASSERT_EQ(Serve(in), "OK") << i;
  for (int16_t timing : {kTimingAtTime, kTimingInMinutes}) {
    in.timing = timing;
    EXPECT_EQ(Serve(in), "ERR: At queue is full");
  }
  EXPECT_EQ(AtCount(), kAtSlots);
  std::string log = dir.Read("log.txt");
  size_t last = log.rfind('\n', log.size() - 2);
  EXPECT_EQ(log.substr(last + 1), "12-31-96 23:00 Error: At queue is full\n");
}

// --- Groups ----------------------------------------------------------------

TEST_F(ServiceTest, GroupRunsEachMemberAndAnswersWithTheLast) {
  AddName("Crew", "333");  // both a person and a group: the group wins
  AddGroup("Crew", "Ann,Bob,");
  RequestFields page;
  page.name = "crew";
  page.message = "hello";
  EXPECT_EQ(Serve(page), "OK");
  EXPECT_EQ(NowNames(), (std::vector<std::string>{"Ann", "Bob"}));

  // The reply is the last member's outcome, whatever the others did.
  AddGroup("LastFails", "Ann,Nobody,");
  AddGroup("FirstFails", "Nobody,Bob,");
  page.name = "LastFails";
  // Ann is queued first, then Nobody fails, and the reply reflects the failure. With FirstFails
  // the failing member comes first and Bob's OK is the reply, while both groups still queue their
  // valid members.
  EXPECT_EQ(Serve(page), "ERR: Invalid name or Now queue is full");
  page.name = "FirstFails";
  EXPECT_EQ(Serve(page), "OK");
  EXPECT_EQ(NowNames(), (std::vector<std::string>{"Ann", "Bob", "Ann", "Bob"}));

  // A group with no members queues nothing and still answers OK.
  AddGroup("Nobody Home", "");
  page.name = "Nobody Home";
  EXPECT_EQ(Serve(page), "OK");
  EXPECT_EQ(NowNames().size(), 4u);
}

// All four entries are stored with PageAsGiven, so their pager IDs are the literal texts. Deleting
// Team removes the entries whose ID equals a member name, Ann and Bob. "111" stays even though it
// is Ann's pager ID.
TEST_F(ServiceTest, DeleteAtWithGroupNameDeletesEntriesOfMemberNames) {
  for (const char *id : {"Ann", "Bill", "Bob", "111"}) {
    ASSERT_EQ(Serve(AtTime(kCommandPageAsGiven, id, 1, 2, 97, 3, 4)), "OK");
  }
  RequestFields del;
  del.command = kCommandDeleteAt;
  del.name = "Team";
  EXPECT_EQ(Serve(del), "OK");
  EXPECT_EQ(AtPageIds(), (std::vector<std::string>{"Bill", "111"}));
}

TEST_F(ServiceTest, MemberListFillingItsWholeFieldIsSplitToTheEnd) {
  // 249 x "Ann," and a last member "Zed2" without comma or NUL: exactly
  // kMemberListCapacity bytes.  Zed2 is only reached when the working copy
  // holds the whole field.
  std::string members;
  while (members.size() + 4 < kMemberListCapacity) members += "Ann,";
  members += "Zed2";
  ASSERT_EQ(members.size(), kMemberListCapacity);
  GroupEntry &g = AddGroup("Full", "");
  // memcpy leaves the field with no NUL, so the split must stop at the field's end.
  std::memcpy(g.members, members.data(), kMemberListCapacity);

  ASSERT_EQ(Serve(AtTime(kCommandPageAsGiven, "Zed2", 1, 2, 97, 3, 4)), "OK");
  // "Zed" must survive, which shows members are matched whole: "Zed2" does not remove a "Zed"
  // entry.
  ASSERT_EQ(Serve(AtTime(kCommandPageAsGiven, "Zed", 1, 2, 97, 3, 4)), "OK");
  RequestFields del;
  del.command = kCommandDeleteAt;
  del.name = "Full";
  EXPECT_EQ(Serve(del), "OK");
  EXPECT_EQ(AtPageIds(), (std::vector<std::string>{"Zed"}));
}

// --- DeleteAt ----------------------------------------------------------------

struct DeleteRow {
  const char *name;
  int month, day, year, hour, minute;
  std::vector<std::string> left;
};

// The three entries below are Bill (5551234) at 12-31-96 23:59, Ann (111) at 1-1-97 0:30 and ab7
// at 1-1-97 8:15. A zero field matches anything. For example, 1-1 hour 8 matches only ab7, and
// minute 30 matches only Ann.
TEST_F(ServiceTest, DeleteAtMatchesNonZeroFieldsAndThePagerIdCaseSensitively) {
  const std::vector<DeleteRow> rows = {
      {"", 0, 0, 0, 0, 0, {}},                             // all wildcards: everything goes
      {"Bill", 0, 0, 0, 0, 0, {"5551234", "111", "ab7"}},  // Bill was stored as 5551234
      {"5551234", 0, 0, 0, 0, 0, {"111", "ab7"}},
      {"AB7", 0, 0, 0, 0, 0, {"5551234", "111", "ab7"}},  // case counts
      {"ab7", 0, 0, 0, 0, 0, {"5551234", "111"}},
      {"", 0, 0, 97, 0, 0, {"5551234"}},
      {"", 1, 1, 0, 8, 0, {"5551234", "111"}},
      {"", 0, 0, 0, 0, 30, {"5551234", "ab7"}},
      {"111", 0, 0, 96, 0, 0, {"5551234", "111", "ab7"}},  // year differs
      {"", 12, 31, 96, 23, 59, {"111", "ab7"}},
  };
  for (const DeleteRow &row : rows) {
    SCOPED_TRACE(std::string("name '") + row.name + "' " + std::to_string(row.month) + "-" +
                 std::to_string(row.day) + "-" + std::to_string(row.year) + " " +
                 std::to_string(row.hour) + ":" + std::to_string(row.minute));
    s = std::unique_ptr<ServerState>(CreateServerState());
    AddSystem("Tap1");
    AddName("Bill", "5551234");
    AddName("Ann", "111");
    ASSERT_EQ(Serve(AtTime(kCommandPage, "Bill", 12, 31, 96, 23, 59)), "OK");
    ASSERT_EQ(Serve(AtTime(kCommandPage, "Ann", 1, 1, 97, 0, 30)), "OK");
    ASSERT_EQ(Serve(AtTime(kCommandPageAsGiven, "ab7", 1, 1, 97, 8, 15)), "OK");
    ASSERT_TRUE(dir.Exists("at.dat"));
    // Removing at.dat after the pages are saved means the file only reappears if the delete itself
    // saves.
    std::remove("at.dat");
    RequestFields del =
        AtTime(kCommandDeleteAt, row.name, row.month, row.day, row.year, row.hour, row.minute);
    del.timing = 0;
    EXPECT_EQ(Serve(del), "OK");
    EXPECT_EQ(AtPageIds(), row.left);
    // A delete that cleared something is saved before its reply.
    EXPECT_EQ(dir.Exists("at.dat"), row.left.size() < 3);
    EXPECT_FALSE(FlagSet(*s, kFlagAtChanged));
    if (dir.Exists("at.dat")) {
      std::unique_ptr<ServerState> loaded(CreateServerState());
      EXPECT_EQ(LoadAtFile(*loaded), static_cast<int>(row.left.size()));
    }
  }
}

TEST_F(ServiceTest, TimedPagesShowTheirCalendarYearAndDeleteByIt) {
  // "In N minutes" pages store years since 1900 (126 in 2026); AtTime
  // pages keep what the client sent (26, 126 or 2026).  Each is shown
  // with the last two digits of its calendar year, and a delete naming
  // that year, in any form, removes it.
  clock.Set(LocalTimeOf(2026, 12, 12, 10, 0));
  struct Row {
    const char *what;
    int year;          // 0: an "in N minutes" page, due 12-12-2026 10:30
    const char *date;  // as listed
    int deleteYear;
  } rows[] = {
      {"in 30 minutes, deleted by 26", 0, "12-12-26 10:30", 26},
      {"in 30 minutes, deleted by 2026", 0, "12-12-26 10:30", 2026},
      {"two-digit 26, deleted by 126", 26, "12-12-26 10:30", 126},
      {"years since 1900, deleted by 26", 126, "12-12-26 10:30", 26},
      {"four digits, deleted by 26", 2026, "12-12-26 10:30", 26},
      {"1900s stay as stored", 96, "12-12-96 10:30", 1996},
      {"four-digit 1997", 1997, "12-12-97 10:30", 97},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    dir.Write("log.txt", "");
    RequestFields page = AtTime(kCommandPage, "Bill", 12, 12, row.year, 10, 30);
    if (row.year == 0) {
      page.timing = kTimingInMinutes;
      page.minute = 30;
    }
    ASSERT_EQ(Serve(page), "OK");
    RequestFields other = AtTime(kCommandPage, "Ann", 12, 12, 27, 10, 30);  // a year later
    ASSERT_EQ(Serve(other), "OK");
    if (row.year == 0) {
      EXPECT_NE(dir.Read("log.txt").find("Will delay page of Bill till 12-12-26 10:30\n"),
                std::string::npos)
          << dir.Read("log.txt");
    }
    RequestFields show;
    show.command = kCommandShowQueues;
    show.option = 1;
    // The option-1 listing shows each AT entry as two blanks, then the date and time, then three
    // blanks and the pager ID.
    EXPECT_NE(Serve(show).find(std::string("  ") + row.date + "   Bill\n"), std::string::npos);

    RequestFields del = AtTime(kCommandDeleteAt, "", 12, 12, row.deleteYear, 10, 30);
    del.timing = 0;
    EXPECT_EQ(Serve(del), "OK");
    EXPECT_EQ(AtPageIds(), (std::vector<std::string>{"111"}));  // Ann's stays
    // Ann's entry is due a year later, so deleting year 27 with the same date and time empties the
    // table.
    del.year = 27;
    EXPECT_EQ(Serve(del), "OK");
    EXPECT_EQ(AtCount(), 0);
  }
}

TEST_F(ServiceTest, ControlCharactersInANameNeverStartALogLine) {
  // Each timed page with a forged name writes exactly one log line, with
  // the control characters as blanks; the queued page keeps the name as
  // it came, and the listing shows it as logged.
  const char *names[] = {"ab\n12-31-96 23:00 Paged: X", "cr\rhere", "tab\tdel\x7f", "esc\x1b[2J"};
  const char *shown[] = {"ab 12-31-96 23:00 Paged: X", "cr here", "tab del ", "esc [2J"};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(shown[i]);
    s = std::unique_ptr<ServerState>(CreateServerState());
    dir.Write("log.txt", "");
    RequestFields at = AtTime(kCommandPageAsGiven, names[i], 1, 2, 97, 3, 4);
    RequestFields later = at;
    later.timing = kTimingInMinutes;
    later.minute = 5;
    ASSERT_EQ(Serve(at), "OK");
    ASSERT_EQ(Serve(later), "OK");
    EXPECT_EQ(dir.Read("log.txt"),
              std::string("12-31-96 23:00 Queued: Will page ") + shown[i] +
                  " at 1-2-97 3:04\n12-31-96 23:00 Queued: Will delay page of " + shown[i] +
                  " till 12-31-96 23:05\n");
    EXPECT_STREQ(s->at[0].name, names[i]);
    EXPECT_STREQ(s->at[0].pageId, names[i]);
    RequestFields show;
    show.command = kCommandShowQueues;
    show.option = 1;
    EXPECT_NE(Serve(show).find(std::string("  1-2-97 3:04   ") + shown[i] + "\n"),
              std::string::npos);
  }

  // A page for now, to a name the directory holds with a tab in it.
  AddSystem("Tap1");
  AddName("Tab\tName", "777");
  dir.Write("log.txt", "");
  RequestFields now;
  now.name = "Tab\tName";
  ASSERT_EQ(Serve(now), "OK");
  EXPECT_EQ(dir.Read("log.txt"), "12-31-96 23:00 Queued: Will page Tab Name now\n");
  EXPECT_EQ(NowNames(), (std::vector<std::string>{"Tab\tName"}));
  RequestFields show;
  show.command = kCommandShowQueues;
  show.option = 1;
  EXPECT_NE(Serve(show).find("  Tab Name\n"), std::string::npos);
}

// --- ShowLog -----------------------------------------------------------------

TEST_F(ServiceTest, ShowLogReturnsTheRequestedThousandCharacterBlock) {
  std::string log;
  // The letter changes every 100 characters, so each 1000-character block has a recognisable
  // start.
  for (int i = 0; i < 1500; ++i) log += static_cast<char>('a' + (i / 100) % 26);
  dir.Write("log.txt", log);
  struct Row {
    int16_t k;
    std::string reply;
  };
  // With 1500 characters, k=0 gives the last 1000. k=1, 2 and 32767 all give the first 1000, and
  // any negative k reports no data.
  const std::vector<Row> rows = {
      {0, log.substr(500)},  // characters 501..1500
      {1, log.substr(0, 1000)},
      {2, log.substr(0, 1000)},
      {32767, log.substr(0, 1000)},
      {-1, "No data in log file\n"},
      {-32768, "No data in log file\n"},
  };
  for (const Row &row : rows) {
    RequestFields fields;
    fields.command = kCommandShowLog;
    fields.option = row.k;
    EXPECT_EQ(Serve(fields), row.reply) << "k=" << row.k;
  }
  // Block indexes no request can carry still stay in range.
  std::lock_guard<CheckedMutex> hold(s->requestLock);
  for (int k : {INT_MAX, INT_MIN}) {
    ShowLog(*s, k);
    EXPECT_EQ(s->replyLength, k == INT_MAX ? 1000 : 20) << k;
  }
}

// A missing file and an empty file get different replies. Reading in text mode turns "\r\n" into
// "\n" but keeps a lone '\r'.
TEST_F(ServiceTest, ShowLogReadsTheConfiguredLogInTextMode) {
  RequestFields fields;
  fields.command = kCommandShowLog;
  EXPECT_EQ(Serve(fields), "No log file\n");
  dir.Write("log.txt", "");
  EXPECT_EQ(Serve(fields), "No data in log file\n");
  dir.Write("log.txt", "line one\r\nline\rtwo\r\n");
  EXPECT_EQ(Serve(fields), "line one\nline\rtwo\n");

  // The server's own log file is the one shown.
  SetLogFileName("paging.log");
  EXPECT_EQ(Serve(fields), "No log file\n");
  dir.Write("paging.log", "from paging.log\n");
  EXPECT_EQ(Serve(fields), "from paging.log\n");
}

// --- ShowQueues ---------------------------------------------------------------

TEST_F(ServiceTest, ShowQueuesListsBothQueuesInEachForm) {
  const std::string time = "\nCurrent time is: 12-31-96 23:00:00\n";
  struct Row {
    int16_t t;
    std::string empty;
    std::string filled;
  };
  // Option 0 gives only the counts, option 1 the full listing, and -1 only the footer lines with
  // the totals. Every form ends with the current time taken from the fake clock.
  const std::vector<Row> rows = {
      {0, "Total pages in NOW Queue: 0\n\nTotal pages in AT Queue: 0\n" + time,
       "Total pages in NOW Queue: 2\n\nTotal pages in AT Queue: 2\n" + time},
      {1, "NOW Queue is Empty\n\nAT Queue is Empty\n" + time,
       "NOW Queue List\n--------------\n     ID\n  -------------------\n"
       "  Bill\n  Ann\n"
       "  -------------------\n  Total: 2\n\n"
       "AT Queue List\n-------------\n  Date   Time    ID\n  ---------------------------------\n"
       "  1-2-97 3:04   Bill\n  12-31-96 23:59   Ann\n"
       "  ---------------------------------\n  Total: 2\n" +
           time},
      {-1,
       "  -------------------\n  Total: 0\n\n  ---------------------------------\n  Total: 0\n" +
           time,
       "  -------------------\n  Total: 2\n\n  ---------------------------------\n  Total: 2\n" +
           time},
  };
  RequestFields show;
  show.command = kCommandShowQueues;
  for (const Row &row : rows) {
    show.option = row.t;
    EXPECT_EQ(Serve(show), row.empty) << "t=" << row.t;
  }
  // Start near the end of the ring so the listing has to wrap.
  RestartNowQueue(*s, kNowSlots - 1);
  RequestFields now;
  now.name = "Bill";
  ASSERT_EQ(Serve(now), "OK");
  now.name = "Ann";
  ASSERT_EQ(Serve(now), "OK");
  ASSERT_EQ(Serve(AtTime(kCommandPage, "Bill", 1, 2, 97, 3, 4)), "OK");
  ASSERT_EQ(Serve(AtTime(kCommandPage, "Ann", 12, 31, 96, 23, 59)), "OK");
  for (const Row &row : rows) {
    show.option = row.t;
    EXPECT_EQ(Serve(show), row.filled) << "t=" << row.t;
  }
}

// In debug mode each NOW message's hex dump follows its listing line. 40 bytes give two
// 79-character dump lines with no line ends, and stdout is captured only to keep the console
// quiet.
TEST_F(ServiceTest, ShowQueuesDumpsNowMessagesInDebugMode) {
  RequestFields now;
  now.name = "Bill";
  std::string message(40, 'Q');
  now.message = message.c_str();
  ASSERT_EQ(Serve(now), "OK");
  SetFlag(*s, kFlagDebugMode);
  RequestFields show;
  show.command = kCommandShowQueues;
  show.option = 1;
  testing::internal::CaptureStdout();
  std::string reply = Serve(show);
  testing::internal::GetCapturedStdout();
  char dump[208];
  HexDump(dump, sizeof dump, message.data(), message.size());
  EXPECT_EQ(std::strlen(dump), 2u * 79u);  // two dump lines, no line ends
  EXPECT_NE(reply.find(std::string("  Bill\n") + dump + "  -------------------\n  Total: 1\n\n"),
            std::string::npos)
      << reply;
}

// Each echo is a blank line, then "name:message". The 1500-character page is echoed once by the
// handler and once by the queue, then split into 8 pieces. The in-minutes echo adds ":Min=90:"
// with no line end before its log line.
TEST_F(ServiceTest, DebugModeEchoesEachRequestWithItsWholeMessage) {
  // A message longer than any formatting buffer: the echo keeps all of it
  // and its line end, once from the request handler and once per member
  // from the queue, before the "Queued" lines.
  std::string message(1500, 'm');
  SetFlag(*s, kFlagDebugMode);
  RequestFields now;
  now.name = "Bill";
  now.message = message.c_str();
  RequestFields later;
  later.timing = kTimingInMinutes;
  later.name = "Ann";
  later.message = "soon";
  later.minute = 90;
  testing::internal::CaptureStdout();
  EXPECT_EQ(Serve(now), "OK");
  EXPECT_EQ(Serve(later), "OK");
  std::string console = testing::internal::GetCapturedStdout();

  std::string queued;
  for (int i = 0; i < 8; ++i)
    queued += "12-31-96 23:00 Queued: Will page Bill now\n";  // 7 x 210 + 30
  EXPECT_EQ(console, "\nBill:" + message + "\n\nBill:" + message + "\n" + queued +
                         "\nAnn:soon\n:Min=90:12-31-96 23:00 Queued: Will delay page of Ann "
                         "till 1-1-97 0:30\n");
}

// Every AT slot gets a 31-character name, so the listing outgrows the reply buffer. The reply must
// end in '\n', and everything from the first entry line on must be whole lines. The year 1996 is
// stored in four digits and shown as 96.
TEST_F(ServiceTest, ListingLongerThanTheReplyBufferIsCutAtALineEnd) {
  const char *longName = "Abcdefghijklmnopqrstuvwxyz01234";  // 31 characters
  {
    std::lock_guard<CheckedMutex> hold(s->atLock);
    for (AtEntry &e : s->at) {
      e.inUse = 1;
      e.due = DueTime{0, 59, 23, 31, 12, 1996, 0, 0, 0};
      CopyField(e.name, sizeof e.name, longName);
    }
  }
  RequestFields show;
  show.command = kCommandShowQueues;
  show.option = 1;
  std::string reply = Serve(show);
  EXPECT_GT(reply.size(), kReplyCapacity - 100);
  EXPECT_LE(reply.size(), kReplyCapacity);
  ASSERT_EQ(reply.back(), '\n');
  const std::string line = std::string("  12-31-96 23:59   ") + longName + "\n";
  size_t header = reply.find(line);
  ASSERT_NE(header, std::string::npos);
  EXPECT_EQ((reply.size() - header) % line.size(), 0u) << "a line was cut";

  // The count form stays short and still reports every entry.
  show.option = 0;
  EXPECT_EQ(Serve(show).rfind("Total pages in NOW Queue: 0\n\nTotal pages in AT Queue: 200\n", 0),
            0u);
}

// --- Hostile requests -----------------------------------------------------------

TEST_F(ServiceTest, MalformedRequestsAreAnsweredAndTheNextOneIsServed) {
  // The head is 88 bytes, with the message at offset 88. 87 bytes are refused, and exactly 88
  // queue an empty message. A declared length of 16000 with 93 bytes sent keeps only the 5 message
  // bytes that arrived.
  std::vector<uint8_t> good = EncodeRequest(RequestFields{kCommandPage, kTimingNow, "Bill", "ok"});
  auto withLength = [&](int16_t declared, size_t sent) {
    std::vector<uint8_t> bytes =
        EncodeRequest(RequestFields{kCommandPage, kTimingNow, "Bill", "0123456789"});
    bytes[kOffMessageLength] = static_cast<uint8_t>(declared & 0xFF);
    bytes[kOffMessageLength + 1] = static_cast<uint8_t>((declared >> 8) & 0xFF);
    bytes.resize(sent);
    return bytes;
  };
  // The name field is filled with 'B' and has no NUL. It decodes to a cut name that nobody holds,
  // so the page is refused.
  std::vector<uint8_t> noNul = EncodeRequest(RequestFields{kCommandPage, kTimingNow, "", "x"});
  std::memset(&noNul[kOffName], 'B', kRequestNameCapacity);
  struct Row {
    const char *what;
    std::vector<uint8_t> bytes;
    std::string reply;
    std::string queued;  // message of the NOW page queued, "-" for none
  };
  const std::vector<Row> rows = {
      {"empty", {}, "ERR: Request too short", "-"},
      {"87 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 87), "ERR: Request too short",
       "-"},
      {"head only", std::vector<uint8_t>(good.begin(), good.begin() + 88), "OK", ""},
      {"negative length", withLength(-5, 99), "OK", ""},
      {"length past the bytes", withLength(16000, 93), "OK", "01234"},
      {"length far past the bytes", withLength(32767, 99), "OK", "0123456789"},
      {"name without NUL", noNul, "ERR: Invalid name or Now queue is full", "-"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    RestartNowQueue(*s, 0);
    EXPECT_EQ(ServeBytes(row.bytes), row.reply);
    if (row.queued == "-") {
      EXPECT_EQ(NowQueueCount(*s), 0);
    } else {
      ASSERT_EQ(NowQueueCount(*s), 1);
      EXPECT_EQ(std::string(NowPages(*s).at(0).message), row.queued);
    }
    // Even a malformed request must leave requestIdleEvent posted, and the good request after it
    // must be served.
    EXPECT_TRUE(s->requestIdleEvent.IsPosted());
    EXPECT_EQ(ServeBytes(good), "OK");
  }
}

// The fixed seed makes the run repeatable. Every 50th request fills the whole buffer, and the
// others are up to 299 bytes.
TEST_F(ServiceTest, RandomRequestsNeverBreakTheService) {
  // Random heads over real commands and timings, random lengths: every
  // request gets a bounded reply and the queues stay consistent.
  std::mt19937 random(1996);
  std::vector<uint8_t> bytes(kRequestBufferCapacity);
  std::vector<int> badReplies;
  testing::internal::CaptureStdout();  // a page of log lines with random names
  for (int i = 0; i < 400; ++i) {
    size_t length = random() % 300;
    if (i % 50 == 0) length = kRequestBufferCapacity;
    for (size_t j = 0; j < length; ++j) bytes[j] = static_cast<uint8_t>(random());
    if (length >= 8) {
      // Only the low bytes of command (0..7) and timing (0..3) are randomized, so most requests
      // reach real handlers instead of failing early.
      bytes[kOffCommand] = static_cast<uint8_t>(random() % 8);
      bytes[kOffCommand + 1] = 0;
      bytes[kOffTiming] = static_cast<uint8_t>(random() % 4);
      bytes[kOffTiming + 1] = 0;
    }
    // The 5-byte copy includes the NUL. It is only made when the name field lies inside the bytes
    // sent.
    if (length >= kRequestHeadSize && random() % 2 == 0) {
      std::memcpy(&bytes[kOffName], random() % 2 ? "Team" : "Bill", 5);
    }
    ServeRequest(*s, bytes.data(), length);
    if (s->replyLength < 0 || static_cast<size_t>(s->replyLength) > kReplyCapacity) {
      badReplies.push_back(i);
    }
    // Emptying the NOW queue every 40 requests keeps later pages from being refused only because
    // it is full.
    if (i % 40 == 0) EmptyNowQueue(*s);  // make room again
  }
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(badReplies, std::vector<int>{});
  EmptyNowQueue(*s);
  // After the random run, an ordinary page must still be accepted and queued exactly once.
  EXPECT_EQ(Serve(RequestFields{kCommandPage, kTimingNow, "Bill", "still here"}), "OK");
  EXPECT_EQ(NowQueueCount(*s), 1);
}

}  // namespace
