// The NOW ring itself: order, wrap-around, "full" one slot before the
// read index, the walk over waiting pages, and the lock checks that stay
// on in every build.
#include "server/now_queue.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "tests/support/directory.h"

namespace {

// Each ring call here needs nowLock, so the fixture wraps the common ones to hold the lock for
// just that one call and lets test bodies push and take by name alone.
class NowRingTest : public ::testing::Test {
 protected:
  NowRingTest() : s_(CreateServerState()) {}

  // Pushes a page whose name and message are both the given text, with the text's size as the
  // message length, and returns the slot NowPushLocked reports, or -1 once the ring is full.
  int32_t Push(const std::string &name) {
    std::lock_guard<CheckedMutex> hold(s_->nowLock);
    return NowPushLocked(*s_, name.c_str(), "id", name.c_str(), name.size());
  }
  // Returns the taken page's name, or "(empty)" when NowTakeLocked returns nonzero, which is how
  // the tests recognise an empty ring.
  std::string Take() {
    char pageId[kNameCapacity];
    char name[kNameCapacity];
    char message[kMessageCapacity + 1];
    std::lock_guard<CheckedMutex> hold(s_->nowLock);
    if (NowTakeLocked(*s_, pageId, sizeof pageId, name, sizeof name, message, sizeof message) != 0)
      return "(empty)";
    return name;
  }

  StatePtr s_;
};

TEST_F(NowRingTest, HoldsThirtyNinePagesInOrderAcrossTheWrap) {
  // Starting at 0, 1 and the last slot makes the 39 pushes cross the end of the ring at different
  // points; with 40 slots and start 39, p0 lands in slot 39 and p1 in slot 0.
  for (int start : {0, 1, kNowSlots - 1}) {
    SCOPED_TRACE(start);
    RestartNowQueue(*s_, start);
    for (int i = 0; i < kNowSlots - 1; ++i) {
      ASSERT_EQ(Push("p" + std::to_string(i)), (start + i) % kNowSlots);
    }
    EXPECT_EQ(Push("one too many"), -1);  // full: one slot stays free
    EXPECT_EQ(NowQueueCount(*s_), kNowSlots - 1);
    {
      std::lock_guard<CheckedMutex> hold(s_->nowLock);
      EXPECT_TRUE(NowFullLocked(*s_));
      // NowPageLocked counts from the oldest page: 0 is p0 and kNowSlots-2 is p38, while any index
      // outside the waiting pages, -1 included, gives nullptr.
      EXPECT_STREQ(NowPageLocked(*s_, 0)->name, "p0");
      EXPECT_STREQ(NowPageLocked(*s_, kNowSlots - 2)->name, "p38");
      EXPECT_EQ(NowPageLocked(*s_, kNowSlots - 1), nullptr);
      EXPECT_EQ(NowPageLocked(*s_, -1), nullptr);
    }
    for (int i = 0; i < kNowSlots - 1; ++i) ASSERT_EQ(Take(), "p" + std::to_string(i));
    EXPECT_EQ(Take(), "(empty)");
    EXPECT_EQ(NowQueueCount(*s_), 0);
  }
}

TEST_F(NowRingTest, TakeEmptiesTheSlotAndClearDropsEveryPage) {
  int32_t slot = Push("first");
  Push("second");
  EXPECT_EQ(Take(), "first");
  // Taking a page clears its slot's name and message, not just the read position.
  EXPECT_STREQ(s_->now.items[static_cast<size_t>(slot)].name, "");
  EXPECT_STREQ(s_->now.items[static_cast<size_t>(slot)].message, "");
  EmptyNowQueue(*s_);
  EXPECT_EQ(NowQueueCount(*s_), 0);
  EXPECT_EQ(Take(), "(empty)");
  // With first in slot s and second in s+1, the next push after clearing still lands in s+2.
  EXPECT_EQ(Push("after"), slot + 2);  // the ring goes on where it was
}

TEST_F(NowRingTest, PushCutsTextsToTheirFields) {
  const std::string longName(100, 'n');
  const std::string message = "abcdef";
  {
    std::lock_guard<CheckedMutex> hold(s_->nowLock);
    // A message length of 3 keeps only "abc" of "abcdef", and the 100-character name and page ID
    // are cut to kNameCapacity-1 characters, leaving room for the terminator.
    NowPushLocked(*s_, longName.c_str(), longName.c_str(), message.c_str(), 3);
  }
  const std::vector<PageItem> pages = NowPages(*s_);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(std::string(pages[0].name), longName.substr(0, kNameCapacity - 1));
  EXPECT_EQ(std::string(pages[0].pageId), longName.substr(0, kNameCapacity - 1));
  EXPECT_STREQ(pages[0].message, "abc");
}

using NowRingDeathTest = NowRingTest;

TEST_F(NowRingDeathTest, TouchingTheRingWithoutItsLockStopsTheProgram) {
  // The threadsafe style runs the death check in a fresh run of the test binary, so the parent's
  // threads and lock state do not affect it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Reads and writes alike must end the process with a message matching "without nowLock" when
  // nowLock is not held.
  EXPECT_DEATH(NowCountLocked(*s_), "without nowLock");
  EXPECT_DEATH(NowPushLocked(*s_, "a", "b", "c", 1), "without nowLock");
}

}  // namespace
