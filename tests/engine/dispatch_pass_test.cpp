// Tests of the dispatch pass: pages leave the NOW queue through their
// system's method, unknown recipients and systems are logged (log only)
// and discarded, numeric pagers go through the system "Numeric", and
// AbortFlag empties the queue.
#include "engine/dispatch.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/engine/engine_fixture.h"

namespace {

const std::string kBillBlock =
    "\x02"
    "123\rHI\r\x03"
    "146\r";

class DispatchPassTest : public EngineTest {
 public:
  void TapTerminalFor(const std::string &blockAndChecksum) {
    ModemAnswers("5550100");
    line.Expect("\r", "ID=").Expect("\x1bPG1000000\r", "\x06\x1b[p\r");
    line.Expect(blockAndChecksum, "\x06");
  }
};

TEST_F(DispatchPassTest, EmptyQueuePassesWithoutACall) {
  EXPECT_EQ(DispatchPass(S()), 0);
  EXPECT_TRUE(line.Events().empty());
}

TEST_F(DispatchPassTest, UnknownRecipientOrSystemIsLoggedOnlyAndTheRestWaitsForTheNextPass) {
  struct Row {
    const char *recipient;
    const char *logged;
  } rows[] = {
      {"Carl", "Error: System not found in list\n"},
      {"Ghost", "Error: Person not found in list\n"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.recipient);
    line.Reset();
    scratch_.Write("log.txt", "");
    // A page for someone the directory does not know (queued by PageID
    // while he was still in it) sits before Bill's page.
    PageItem &item = S().now.items[S().now.writeIndex];
    CopyField(item.name, sizeof item.name, row.recipient);
    CopyField(item.pageId, sizeof item.pageId, row.recipient);
    CopyField(item.message, sizeof item.message, "LOST");
    S().now.writeIndex = (S().now.writeIndex + 1) % kNowSlots;
    Queue("Bill", "HI");
    TapTerminalFor(kBillBlock);

    testing::internal::CaptureStdout();
    EXPECT_EQ(DispatchPass(S()), 1);
    std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(console, "") << "log only";
    EXPECT_EQ(Count(Log(), row.logged), 1) << Log();
    EXPECT_EQ(HeadName(), "Bill");
    EXPECT_TRUE(line.Events().empty()) << "no call in this pass";

    EXPECT_EQ(DispatchPass(S()), 0);
    EXPECT_EQ(Count(Log(), "Paged: Bill"), 1);
    EXPECT_EQ(Waiting(), 0);
  }
}

TEST_F(DispatchPassTest, NumericPagersGoThroughTheSystemNamedNumeric) {
  // Nora's own SystemName is Tap1, but she carries a numeric pager.
  Queue("Nora", "12-34");
  DispatchPass(S());
  EXPECT_EQ(S().currentSystem, numeric);
  EXPECT_EQ(line.Written().find("ATDT 5550100"), std::string::npos) << "not Tap1's call";

  // Without a system named "Numeric" the page is discarded.
  CopyField(S().config.systems[numeric].systemName, sizeof S().config.systems[numeric].systemName,
            "Renamed");
  ClearNowQueue(S());
  Queue("Nora", "12-34");
  EXPECT_EQ(DispatchPass(S()), 1);
  EXPECT_EQ(Count(Log(), "Error: System not found in list"), 1);
  EXPECT_EQ(Waiting(), 0);
}

TEST_F(DispatchPassTest, AFailedDeliveryEndsThePassAndKeepsThePagesBehind) {
  Queue("Bill", "HI");
  Queue("Sue", "NEXT");
  line.RefuseOpens(1);
  EXPECT_EQ(DispatchPass(S()), 1);
  EXPECT_EQ(Waiting(), 2);
  EXPECT_EQ(HeadName(), "Bill");
}

TEST_F(DispatchPassTest, AbortFlagDuringADeliveryEmptiesTheQueue) {
  Queue("Bill", "HI");
  Queue("Sue", "TWO");
  Queue("Max", "THREE");
  TapTerminalFor(kBillBlock);
  abortOnStatus = "Connected - Waiting to send message";
  EXPECT_EQ(DispatchPass(S()), 0);
  EXPECT_EQ(Waiting(), 0);
  EXPECT_EQ(Log(), "") << "an abort is reported by nobody";
  EXPECT_EQ(line.Events().back().what, "close");
}

}  // namespace
