// Tests of the NOW queue's read side: taking pages, the head-page
// queries and dropping the queue.
#include "engine/dispatch.h"

#include <string>

#include <gtest/gtest.h>

#include "server/at_file.h"
#include "server/at_queue.h"
#include "server/now_queue.h"
#include "server/queue.h"
#include "server/queue_tasks.h"
#include "tests/support/queue_fixture.h"

namespace {

// Buffers for one take: pageId and name get kNameCapacity bytes each, and message gets one byte
// more than kMessageCapacity.
struct Taken {
  char pageId[kNameCapacity];
  char name[kNameCapacity];
  char message[kMessageCapacity + 1];
};

// Each buffer is passed with its own sizeof, so the sizes always match the arrays. The tests
// expect 0 when a page was taken and 1 when the queue was empty.
int Take(ServerState &s, Taken &t) {
  return TakeNextPage(s, t.pageId, sizeof t.pageId, t.name, sizeof t.name, t.message,
                      sizeof t.message);
}

// Puts one page straight into the ring (name and pageId as given, not
// resolved as QueuePage would).
void Put(ServerState &s, const char *name, const char *pageId) {
  // The push runs under nowLock, the same lock the readers take.
  std::lock_guard<CheckedMutex> hold(s.nowLock);
  NowPushLocked(s, name, pageId, "msg", 3);
}

// Each row leaves exactly one page in the queue, so it is the head. Person and system are indexes,
// with -1 when nothing resolves. Carl, for example, resolves to person 2 but to system -1.
TEST_F(QueueTest, HeadQueriesResolvePersonAndSystem) {
  struct Row {
    const char *what;
    const char *name;
    const char *pageId;
    int32_t person;
    int32_t pagerType;
    int32_t system;
  } rows[] = {
      {"alphanumeric by name", "BILL", "1234", 0, 1, 0},
      {"by PageID when no one has the name", "1234", "1234", 0, 1, 0},
      {"a name that is also another's PageID resolves by name", "Bill", "Bill", 0, 1, 0},
      {"numeric goes through the system named Numeric (any case)", "Ann", "5678", 1, 0, 1},
      {"system that does not exist", "Carl", "9999", 2, 1, -1},
      {"recipient not in the directory", "Ghost", "000", -1, -1, -1},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    ServerState &s = S();
    // Emptying first keeps the previous row's page from staying at the head.
    ClearNowQueue(s);
    Put(s, row.name, row.pageId);
    EXPECT_EQ(HeadRecipient(s), row.person);
    EXPECT_EQ(HeadPagerType(s), row.pagerType);
    EXPECT_EQ(HeadSystem(s), row.system);
  }
}

TEST_F(QueueTest, NumericPagerWithoutNumericSystemHasNoSystem) {
  ServerState &s = S();
  // Renaming system 1 leaves no system named Numeric, so Ann's numeric pager resolves to none.
  CopyField(s.config.systems[1].systemName, sizeof s.config.systems[1].systemName, "Gamma");
  Put(s, "Ann", "5678");
  EXPECT_EQ(HeadSystem(s), -1);  // her own SystemName (Beta) is not used
}

TEST_F(QueueTest, EmptyQueueHasNoHeadAndTakesNothing) {
  ServerState &s = S();
  EXPECT_EQ(HeadRecipient(s), -1);
  EXPECT_EQ(HeadPagerType(s), -1);
  EXPECT_EQ(HeadSystem(s), -1);
  s.takenPageSystem = -1;  // even when the page taken last had no system
  EXPECT_EQ(SameSystemNext(s), 0);

  Taken t;
  CopyField(t.name, sizeof t.name, "untouched");
  // On an empty queue, Take reports 1 and writes nothing, so name keeps "untouched".
  EXPECT_EQ(Take(s, t), 1);
  EXPECT_STREQ(t.name, "untouched");
}

TEST_F(QueueTest, TakeNextPageWrapsAfterTheLastSlotAndRecordsTheSystem) {
  ServerState &s = S();
  // The ring restarts at slot 38. The three pages land in 38, 39 and then 0, so 39 is the last
  // slot.
  RestartNowQueue(s, 38);
  ASSERT_EQ(QueuePage(s, "Bill", "first", false), 38);
  ASSERT_EQ(QueuePage(s, "Ann", "second", false), 39);
  ASSERT_EQ(QueuePage(s, "Bill", "third", false), 0);

  struct Expect {
    const char *name;
    const char *pageId;
    const char *message;
    int32_t system;
    int sameNext;  // SameSystemNext after the take
    int slot;      // where it waited
  } expected[] = {
      {"Bill", "1234", "first", 0, 0, 38},  // Ann (numeric) waits next
      {"Ann", "5678", "second", 1, 0, 39},  // Bill (Alpha) waits next
      {"Bill", "1234", "third", 0, 0, 0},   // nothing waits
  };
  // Bill's pageId comes back as "1234", resolved from his name. SameSystemNext stays 0 each time
  // because the next page is for another system or there is none.
  for (const Expect &e : expected) {
    SCOPED_TRACE(e.message);
    const int slot = e.slot;
    Taken t;
    ASSERT_EQ(Take(s, t), 0);
    EXPECT_STREQ(t.name, e.name);
    EXPECT_STREQ(t.pageId, e.pageId);
    EXPECT_STREQ(t.message, e.message);
    EXPECT_EQ(s.takenPageSystem, e.system);
    EXPECT_EQ(SameSystemNext(s), e.sameNext);
    // The slot is cleared behind the page.
    EXPECT_STREQ(s.now.items[slot].message, "");
    EXPECT_STREQ(s.now.items[slot].name, "");
  }
  EXPECT_EQ(NowQueueCount(s), 0);
  // The write index went on from 0, so the next page lands in slot 1.
  EXPECT_EQ(QueuePage(s, "Bill", "next", false), 1);  // the ring goes on after the wrap
}

TEST_F(QueueTest, SameSystemNextSeesTwoPagesForOneSystem) {
  ServerState &s = S();
  QueuePage(s, "Bill", "a", false);
  // "1234" resolves to Bill by PageID, so both pages use system 0. After the first take, the head
  // shares its system and SameSystemNext gives 1.
  QueuePage(s, "1234", "b", false);
  Taken t;
  ASSERT_EQ(Take(s, t), 0);
  EXPECT_EQ(SameSystemNext(s), 1);
}

TEST_F(QueueTest, TakeNextPageCutsToSmallDestinations) {
  ServerState &s = S();
  QueuePage(s, "Bill", "a longer message", false);
  char pageId[3];
  char name[2];
  char message[6];
  // Destinations of 3, 2 and 6 bytes get 2, 1 and 5 characters plus the terminator: "1234" becomes
  // "12", "Bill" becomes "B", and "a longer message" becomes "a lon".
  ASSERT_EQ(TakeNextPage(s, pageId, sizeof pageId, name, sizeof name, message, sizeof message), 0);
  EXPECT_STREQ(pageId, "12");
  EXPECT_STREQ(name, "B");
  EXPECT_STREQ(message, "a lon");
}

TEST_F(QueueTest, ClearNowQueueDropsEveryWaitingPage) {
  ServerState &s = S();
  for (int i = 0; i < 5; ++i) QueuePage(s, "Bill", "x", false);
  ClearNowQueue(s);
  EXPECT_EQ(NowQueueCount(s), 0);
  Taken t;
  // After the clear, nothing is left to take.
  EXPECT_EQ(Take(s, t), 1);
  EXPECT_GE(QueuePage(s, "Bill", "after", false), 0);  // still usable
  ASSERT_EQ(Take(s, t), 0);
  EXPECT_STREQ(t.message, "after");
}

}  // namespace
