// Tests of the NOW queue's write side: message splitting, recipient
// resolution, groups, the full queue and its log lines.
#include "server/at_file.h"
#include "server/at_queue.h"
#include "server/now_queue.h"
#include "server/queue.h"
#include "server/queue_tasks.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/queue_fixture.h"

namespace {

// A text of length characters ('a'..'z' repeating) with blanks at the
// given positions.
std::string Text(size_t length, std::vector<size_t> blanks = {}) {
  std::string text;
  for (size_t i = 0; i < length; ++i) text += static_cast<char>('a' + i % 26);
  for (size_t at : blanks) text[at] = ' ';
  return text;
}

// Pieces as (offset in text, length).
std::vector<std::pair<size_t, size_t>> Split(const std::string &text, int limit) {
  std::vector<std::pair<size_t, size_t>> pieces;
  const char *cursor = text.c_str();
  const char *start = nullptr;
  size_t length = 0;
  while (SplitMessage(limit, &cursor, &start, &length) == 0) {
    pieces.emplace_back(static_cast<size_t>(start - text.c_str()), length);
    if (pieces.size() > 100) break;  // a cursor that never reaches the end
  }
  return pieces;
}

using Pieces = std::vector<std::pair<size_t, size_t>>;

TEST(SplitMessageTest, CutsAtTheLastBlankOrKeepsEveryCharacter) {
  struct Row {
    const char *what;
    std::string text;
    int limit;
    Pieces expected;
  } rows[] = {
      {"no blanks: 210, 210, 80", Text(500), 230, {{0, 210}, {210, 210}, {420, 80}}},
      {"blank at 215 is dropped", Text(300, {215}), 230, {{0, 215}, {216, 84}}},
      {"exactly the limit is one piece", Text(230), 230, {{0, 230}}},
      {"one over the limit is two", Text(231), 230, {{0, 210}, {210, 21}}},
      {"empty is one empty piece", "", 230, {{0, 0}}},
      {"blank at limit-1 is taken", Text(300, {229}), 230, {{0, 229}, {230, 70}}},
      {"blank at the limit itself is not looked at", Text(300, {230}), 230, {{0, 210}, {210, 90}}},
      {"blank at the floor is not looked at", Text(300, {210}), 230, {{0, 210}, {210, 90}}},
      {"the last blank below the limit wins", Text(300, {212, 220}), 230, {{0, 220}, {221, 79}}},
      {"limit below 60 counts as 60", Text(100), 10, {{0, 59}, {59, 41}}},
      {"limit above 4000 counts as 4000", Text(5000), 9000, {{0, 3980}, {3980, 1020}}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(Split(row.text, row.limit), row.expected);
  }
}

TEST(SplitMessageTest, NoneCursorGivesNoPiece) {
  const char *cursor = nullptr;
  const char *start = nullptr;
  size_t length = 7;
  EXPECT_EQ(SplitMessage(230, &cursor, &start, &length), 1);
  EXPECT_EQ(length, 7u);
}

TEST_F(QueueTest, MessageLimitFollowsThePagersSystem) {
  struct Row {
    const char *recipient;
    int limit;
  } rows[] = {
      {"Bill", 230},  // own system Alpha
      {"bill", 230},  // letter case ignored
      {"1234", 230},  // by PageID
      {"Ann", 80},    // numeric: the system named "Numeric", not her own Beta
      {"Carl", 0},    // system does not exist
      {"Ghost", 0},   // nobody
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.recipient);
    EXPECT_EQ(MessageLimitOf(S().config, row.recipient), row.limit);
  }
}

TEST_F(QueueTest, RecipientsResolveToNameAndPageId) {
  struct Row {
    const char *recipient;
    int32_t result;
    std::vector<std::pair<std::string, std::string>> slots;  // name, pageId
  } rows[] = {
      {"bILL", 0, {{"bILL", "1234"}}},
      {"5678", 0, {{"5678", "5678"}}},  // a PageID pages that ID
      {"team", 1, {{"Bill", "1234"}, {"Ann", "5678"}}},
      {"Empty", 0, {}},  // no members: nothing queued, not a failure
      {"Mixed", 1, {{"Bill", "1234"}, {"Ann", "5678"}}},  // unknown member skipped
      {"Carl", 0, {{"Carl", "9999"}}},  // no system yet: queued, dropped by dispatch
      {"Ghost", -1, {}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.recipient);
    ServerState &s = S();
    RestartNowQueue(s, 0);
    EXPECT_EQ(QueuePage(s, row.recipient, "hello", false), row.result);
    const std::vector<PageItem> pages = NowPages(s);
    ASSERT_EQ(pages.size(), row.slots.size());
    for (size_t i = 0; i < row.slots.size(); ++i) {
      EXPECT_EQ(pages[i].name, row.slots[i].first);
      EXPECT_EQ(pages[i].pageId, row.slots[i].second);
      EXPECT_STREQ(pages[i].message, "hello");
    }
  }
  EXPECT_EQ(Log(), "");  // logging off, and an unknown recipient logs nothing
}

TEST_F(QueueTest, LongMessageToAGroupGivesEachMemberAllPiecesInOrder) {
  ServerState &s = S();
  AddPerson(s, "Eve", "777", "Alpha", PagerType::Alphanumeric);
  AddGroup(s, "Pair", "Bill,Eve,");
  const std::string message = Text(500);

  EXPECT_EQ(QueuePage(s, "Pair", message.c_str(), true), 5);
  ASSERT_EQ(NowQueueCount(s), 6);
  const size_t lengths[] = {210, 210, 80};
  std::string joined[2];
  const std::vector<PageItem> pages = NowPages(s);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const PageItem &item = pages[static_cast<size_t>(i)];
    EXPECT_STREQ(item.name, i < 3 ? "Bill" : "Eve");
    EXPECT_EQ(std::string(item.message).size(), lengths[i % 3]);
    joined[i / 3] += item.message;
  }
  EXPECT_EQ(joined[0], message);
  EXPECT_EQ(joined[1], message);
  EXPECT_EQ(message, Text(500));  // the caller's text is left alone
  const std::string log = Log();
  EXPECT_EQ(CountOf(log, " Queued: Will page Bill now\n"), 3);
  EXPECT_EQ(CountOf(log, " Queued: Will page Eve now\n"), 3);
}

TEST_F(QueueTest, FullQueueRefusesTheFortiethPage) {
  ServerState &s = S();
  RestartNowQueue(s, 25);  // the ring wraps on the way
  for (int i = 0; i < 39; ++i) {
    ASSERT_EQ(QueuePage(s, "Bill", "x", false), (25 + i) % kNowSlots);
  }
  EXPECT_EQ(QueuePage(s, "Bill", "one too many", true), -1);
  EXPECT_EQ(NowQueueCount(s), 39);
  const std::string log = Log();
  EXPECT_EQ(CountOf(log, " Error: Now queue is full\n"), 1);
  EXPECT_EQ(CountOf(log, "Queued"), 0);  // refused before it was logged as queued
}

TEST_F(QueueTest, PiecesThatFitStayQueuedWhenTheQueueFills) {
  ServerState &s = S();
  for (int i = 0; i < 37; ++i) ASSERT_GE(QueuePage(s, "Bill", "x", false), 0);
  const std::string message = Text(500);  // three pieces, two free slots

  EXPECT_EQ(QueuePage(s, "Bill", message.c_str(), true), -1);
  EXPECT_EQ(NowQueueCount(s), 39);
  const std::vector<PageItem> pages = NowPages(s);
  EXPECT_EQ(std::string(pages.at(37).message), message.substr(0, 210));
  EXPECT_EQ(std::string(pages.at(38).message), message.substr(210, 210));
  const std::string log = Log();
  EXPECT_EQ(CountOf(log, " Queued: Will page Bill now\n"), 2);
  EXPECT_LT(log.find("Queued"), log.find(" Error: Now queue is full\n"));
}

}  // namespace
