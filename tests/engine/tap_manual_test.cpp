// Tests of manual TAP paging against a scripted operator dialogue:
// "M\r" at most twice, several pages for one system in one call, a page
// for another system in a call of its own, and the failure lines.
#include "engine/tap_manual.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/dispatch.h"
#include "tests/engine/engine_fixture.h"

namespace {

// The fake terminal's prompts. The code under test waits for these texts.
const char *kIdPrompt = "ENTER PAGER ID, THEN RETURN\r\n";
const char *kMessagePrompt = "ENTER MESSAGE, THEN RETURN\r\n";

// TerminalUpToIdPrompt adds the modem dialogue and answers the first M\r with the ID prompt.
// TerminalTakes answers each PageID with the message prompt and each message with the next ID
// prompt, so chained calls cover several pages in one call.
class TapManualTest : public EngineTest {
 public:
  // Modem, greeting, manual mode on the first "M\r".
  void TerminalUpToIdPrompt(const char *phone) {
    ModemAnswers(phone, "CONNECT 1200\r\nWELCOME\r");
    line.Expect("M\r", kIdPrompt);
  }
  // The terminal asks for the message after this PageID, and for the next
  // PageID after the message.
  void TerminalTakes(const std::string &pageId, const std::string &message) {
    line.Expect(pageId + "\r", kMessagePrompt).Expect(message + "\r", kIdPrompt);
  }
};

// Sue and Tom share one manual system, with PageIDs 456 and 789. Max is on another, with 999. One
// DispatchPass makes two calls, which the two opens and the separate ATZ/ATDT runs show.
TEST_F(TapManualTest, OneCallCarriesThePagesForItsSystemOnly) {
  Queue("Sue", "FIRST");
  Queue("Tom", "SECOND");
  Queue("Max", "THIRD");  // another manual TAP system: a call of its own
  TerminalUpToIdPrompt("5550200");
  TerminalTakes("456", "FIRST");
  TerminalTakes("789", "SECOND");
  TerminalUpToIdPrompt("5550300");
  TerminalTakes("999", "THIRD");

  EXPECT_EQ(DispatchPass(S()), 0);
  EXPECT_EQ(line.Written(),
            "ATZ\r"
            "ATDT 5550200\r"
            "M\r"
            "456\r"
            "FIRST\r"
            "789\r"
            "SECOND\r"
            "ATZ\r"
            "ATDT 5550300\r"
            "M\r"
            "999\r"
            "THIRD\r");
  int opens = 0;
  for (const FakeLine::Event &e : line.Events()) opens += e.what == "open";
  EXPECT_EQ(opens, 2);
  std::string log = Log();
  EXPECT_LT(log.find("Paged: Sue"), log.find("Paged: Tom"));
  EXPECT_LT(log.find("Paged: Tom"), log.find("Paged: Max"));
  EXPECT_EQ(Waiting(), 0);
}

// Bill's page, for a different system, sits between Sue's and Tom's. The call ends after Sue, and
// Bill stays at the head with Tom behind him.
TEST_F(TapManualTest, APageForAnotherSystemBetweenEndsTheCall) {
  Queue("Sue", "FIRST");
  Queue("Bill", "TAP PAGE");
  Queue("Tom", "SECOND");
  TerminalUpToIdPrompt("5550200");
  TerminalTakes("456", "FIRST");
  S().currentSystem = man1;
  EXPECT_EQ(DoTapManualPage(S()), 0);
  EXPECT_EQ(line.Written(),
            "ATZ\r"
            "ATDT 5550200\r"
            "M\r"
            "456\r"
            "FIRST\r");
  EXPECT_EQ(Waiting(), 2);
  EXPECT_EQ(HeadName(), "Bill");
}

// An empty answer means the terminal stays silent. After two unanswered M\r the call fails, logs
// the prompt error once and keeps Sue's page.
TEST_F(TapManualTest, ManualModeIsAskedForAtMostTwice) {
  struct Row {
    const char *what;
    const char *answerToFirstM;  // "" : nothing
    const char *answerToSecondM;
    int ms;
    bool delivered;
  } rows[] = {
      {"first M answered", kIdPrompt, "", 1, true},
      {"second M answered", "", kIdPrompt, 2, true},
      {"never answered", "", "", 2, false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    line.Reset();
    ClearNowQueue(S());
    scratch_.Write("log.txt", "");
    Queue("Sue", "HELLO");
    ModemAnswers("5550200", "CONNECT\r\n\r");
    line.Expect("M\r", row.answerToFirstM);
    // A second M\r is expected only when the first one went unanswered.
    if (row.answerToFirstM[0] == '\0') line.Expect("M\r", row.answerToSecondM);
    TerminalTakes("456", "HELLO");
    S().currentSystem = man1;
    EXPECT_EQ(DoTapManualPage(S()), row.delivered ? 0 : 1);
    EXPECT_EQ(Count(line.Written(), "M\r"), row.ms);
    if (row.delivered) {
      EXPECT_EQ(Count(Log(), "Paged: Sue"), 1);
      EXPECT_EQ(Waiting(), 0);
    } else {
      EXPECT_EQ(Count(Log(), "Error - Pager ID prompt not seen"), 1);
      EXPECT_EQ(HeadName(), "Sue") << "kept for the next pass";
    }
  }
}

// A port that cannot be opened logs nothing and keeps both pages. Failing before the PageID keeps
// both. A missing message prompt after Sue's PageID loses her page, and Tom's stays.
TEST_F(TapManualTest, FailuresReportTheirLineAndKeepOrLoseThePage) {
  struct Row {
    const char *what;
    void (*terminal)(TapManualTest &);
    const char *logged;
    int waitingAfter;  // of the two pages queued
  } rows[] = {
      {"port cannot be opened", [](TapManualTest &t) { t.line.RefuseOpens(1); }, nullptr, 2},
      {"no CONNECT", [](TapManualTest &t) { t.line.Expect("ATZ\r", "OK\r\n"); },
       "Error - No CONNECT message", 2},
      {"no CR from the terminal", [](TapManualTest &t) { t.ModemAnswers("5550200", "CONNECT\n"); },
       "Error - No ID message", 2},
      {"no message prompt after the PageID: that page is lost",
       [](TapManualTest &t) { t.TerminalUpToIdPrompt("5550200"); },
       "Error - Pager message prompt not seen", 1},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    line.Reset();
    ClearNowQueue(S());
    scratch_.Write("log.txt", "");
    Queue("Sue", "ONE");
    Queue("Tom", "TWO");
    row.terminal(*this);
    S().currentSystem = man1;
    EXPECT_EQ(DoTapManualPage(S()), 1);
    EXPECT_EQ(Waiting(), row.waitingAfter);
    EXPECT_EQ(Count(Log(), "Paged"), 0);
    if (row.logged == nullptr) {
      EXPECT_EQ(Log(), "");
    } else {
      EXPECT_EQ(Count(Log(), row.logged), 1) << Log();
    }
  }
}

// Under CP850, 0x9B is sent as |. The statuses are checked exactly, in order.
TEST_F(TapManualTest, CodePage850MessageIsMapped) {
  S().config.global.mapCodePage = CodePage::CP850;
  Queue("Sue", "S\x9b");
  TerminalUpToIdPrompt("5550200");
  TerminalTakes("456", "S|");
  S().currentSystem = man1;
  EXPECT_EQ(DoTapManualPage(S()), 0);
  EXPECT_NE(line.Written().find("456\rS|\r"), std::string::npos);
  EXPECT_EQ(statuses, (std::vector<std::string>{
                          "Calling System - Please Wait", "Connected - Waiting to send message",
                          "TAP: Manaul Modem", "Sent ID", "Sending Message", "Sent Message"}));
}

}  // namespace
