// Tests of TAP paging step by step against a scripted terminal: the
// bytes of each step, the checksum, the code page mapping, the answers to
// a block (ACK, NAK, RS, ESC EOT, silence) and every failure line with
// whether the page is kept.
#include "engine/tap.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/dispatch.h"
#include "engine/modem.h"
#include "engine/serial.h"
#include "tests/engine/engine_fixture.h"

namespace {

// The log-on sent after ID=: ESC and PG1, then the configured password, as the empty-password and
// masked-trace tests show.
const std::string kLogOn = "\x1bPG1000000\r";
// The go-ahead. The no-go-ahead row shows an ACK alone is not enough; the ESC [p CR part must
// arrive.
const std::string kGoAhead = "\x06\x1b[p\r";
// The worked example: PageID 123, message HI.
const std::string kBlock123Hi =
    "\x02"
    "123\rHI\r\x03";

class TapTest : public EngineTest {
 public:
  // The terminal up to the go-ahead: modem, one CR for "ID=", log-on.
  void TerminalUpToGoAhead(const std::string &logOn = kLogOn) {
    ModemAnswers("5550100");
    line.Expect("\r", "ID=").Expect(logOn, kGoAhead);
  }
  // Points the state at the TAP system before DoTapPage, which works on the current system.
  int Deliver() {
    S().currentSystem = tap1;
    return DoTapPage(S());
  }
};

TEST_F(TapTest, DeliversTheWorkedExampleByteForByte) {
  Queue("Bill", "HI");
  TerminalUpToGoAhead();
  // Checksum of the block: 2+49+50+51+13+72+73+13+3 = 326 = 0x146. The three digits 1, 4, 6 follow
  // it, then CR.
  line.Expect(kBlock123Hi + "146\r", "\x06\r");

  EXPECT_EQ(Deliver(), 0);
  EXPECT_EQ(line.Written(),
            "ATZ\r"
            "ATDT 5550100\r"
            "\r" +
                kLogOn + kBlock123Hi + "146\r");
  EXPECT_EQ(Waiting(), 0);
  EXPECT_NE(Log().find("Paged: Bill\n"), std::string::npos);
  EXPECT_EQ(Count(Log(), "Error"), 0) << Log();
  EXPECT_EQ(statuses, (std::vector<std::string>{"Calling System - Please Wait",
                                                "Connected - Waiting to send message", "TAP",
                                                "Sent ID and Message", "Sent Message"}));

  // Events come in the order open, DTR up, line set to 2400 E 7 1, DTR down, close. After the
  // close, the test needs more than kAfterCallPauseMs to pass.
  std::vector<std::string> order;
  int64_t closed = -1;
  for (const FakeLine::Event &e : line.Events()) {
    order.push_back(e.what);
    if (e.what == "close") closed = e.ms;
  }
  EXPECT_EQ(order,
            (std::vector<std::string>{"open", "dtr up", "line 2400 E 7 1", "dtr down", "close"}));
  EXPECT_GT(Ms() - closed, kAfterCallPauseMs) << "the 1500 ms pause after the call";
}

// Each expected checksum follows from the byte sum, keeping the low 12 bits, each of the three
// nibbles added to '0'. For example, with } (125) the sum is 306 = 0x132. With 0x86 counted as 6,
// it is 187 = 0xBB, and 11 + '0' is ;. An empty block gives 000.
TEST_F(TapTest, ChecksumExamples) {
  struct Row {
    std::string block;
    const char *checksum;
  } rows[] = {
      {kBlock123Hi, "146"},
      {"\x02"
       "123\r}\r\x03",
       "132"},  // å mapped to }
      {"\x02"
       "123\r\x86\r\x03",
       "0;;"},  // å unmapped counts its low 7 bits (6)
      {"", "000"},
      {std::string(100, '\x7f'), "19<"},  // 12700 = 0x319C: the low 12 bits 19C
  };
  for (const Row &row : rows) {
    char sum[4];
    TapChecksum(row.block.data(), row.block.size(), sum);
    EXPECT_STREQ(sum, row.checksum) << row.checksum;
  }
}

// Only six code-page-850 bytes change. a, 0x80 and 0xE5 pass through, and code page 437 copies
// everything.
TEST_F(TapTest, CodePage850MapsTheNorwegianLettersOnly) {
  const std::string from =
      "\x86\x8f\x91\x92\x9b\x9d"
      "a\x80\xe5";
  EXPECT_EQ(std::string(1, static_cast<char>(MapTapChar(0x86))), "}");
  char out[32];
  MapTapMessage(S(), out, sizeof out, from.c_str());
  EXPECT_EQ(std::string(out), from) << "CP437: copied unchanged";
  S().config.global.mapCodePage = CodePage::CP850;
  MapTapMessage(S(), out, sizeof out, from.c_str());
  EXPECT_EQ(std::string(out), "}]{[|\\a\x80\xe5");
  // A 4-byte buffer holds three mapped characters and the terminator. MapTapMessage returns 1 when
  // the message is cut.
  char small[4];
  EXPECT_EQ(MapTapMessage(S(), small, sizeof small, from.c_str()), 1);
  EXPECT_EQ(std::string(small), "}]{");
}

TEST_F(TapTest, MappedMessageAndItsChecksumGoOnTheLine) {
  // Both code pages go through a full call each, so the mapped byte and the checksum that matches
  // it must both go out.
  for (CodePage page : {CodePage::CP850, CodePage::CP437}) {
    SCOPED_TRACE(static_cast<int>(page));
    S().config.global.mapCodePage = page;
    Queue("Bill", "\x86");
    TerminalUpToGoAhead();
    const std::string block = page == CodePage::CP850 ? "\x02"
                                                        "123\r}\r\x03"
                                                        "132\r"
                                                      : "\x02"
                                                        "123\r\x86\r\x03"
                                                        "0;;\r";
    line.Expect(block, "\x06");
    EXPECT_EQ(Deliver(), 0);
    EXPECT_NE(line.Written().find(block), std::string::npos);
  }
}

// An empty password leaves ESC PG1 CR as the log-on.
TEST_F(TapTest, EmptyPasswordLogsOnWithEscPg1Cr) {
  S().config.systems[tap1].tapPassWord[0] = '\0';
  Queue("Bill", "HI");
  TerminalUpToGoAhead("\x1bPG1\r");
  line.Expect(kBlock123Hi + "146\r", "\x06");
  EXPECT_EQ(Deliver(), 0);
  EXPECT_NE(line.Written().find("\r\x1bPG1\r\x02"), std::string::npos);
}

// In debug mode the trace shows **** where the password would be, while the line still carries
// kLogOn.
TEST_F(TapTest, TraceMasksThePasswordButTheTerminalGetsIt) {
  SetFlag(S(), kFlagDebugMode);
  Queue("Bill", "HI");
  TerminalUpToGoAhead();
  line.Expect(kBlock123Hi + "146\r", "\x06");
  testing::internal::CaptureStdout();
  EXPECT_EQ(Deliver(), 0);
  std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(console.find("000000"), std::string::npos) << console;
  EXPECT_NE(console.find("'\x1bPG1****\r'"), std::string::npos) << console;
  EXPECT_NE(console.find("TAP Page - Real Tap"), std::string::npos);
  EXPECT_NE(line.Written().find(kLogOn), std::string::npos);
}

// A NAK makes the same block go out again, and the ACK ends it. Bill's second page stays queued
// because a call delivers one page.
TEST_F(TapTest, NakThenAckDeliversOnce) {
  Queue("Bill", "HI");
  Queue("Bill", "SECOND");
  TerminalUpToGoAhead();
  line.Expect(kBlock123Hi + "146\r", "\x15\r").Expect(kBlock123Hi + "146\r", "\x06\r");
  EXPECT_EQ(Deliver(), 0);
  EXPECT_EQ(Count(line.Written(), kBlock123Hi + "146\r"), 2);
  EXPECT_EQ(Count(Log(), "Paged: Bill"), 1);
  EXPECT_EQ(Waiting(), 1) << "one page per call";
}

// NAK three times, RS once, or ESC EOT once ends the wait for an ACK at once. The page is dropped
// from the queue and the ACK error is logged.
TEST_F(TapTest, RefusalsEndTheWaitAtOnceAndLoseThePage) {
  struct Row {
    const char *what;
    std::string reply;  // to every block
    int sends;          // blocks sent
  } rows[] = {
      {"three NAKs: three sends, then given up", "\x15", 3},
      {"RS: the terminal refuses this page", "\x1e", 1},
      {"ESC EOT: the terminal ends the call", "\x1b\x04", 1},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    line.Reset();
    scratch_.Write("log.txt", "");
    Queue("Bill", "HI");
    TerminalUpToGoAhead();
    // Three replies are set up, but the RS and ESC EOT rows use only the first.
    for (int i = 0; i < 3; ++i) line.Expect(kBlock123Hi + "146\r", row.reply);
    int64_t start = Ms();
    EXPECT_EQ(Deliver(), 1);
    EXPECT_EQ(Count(line.Written(), kBlock123Hi + "146\r"), row.sends);
    // Drain, close and the pause: no 10 s wait for an ACK.
    EXPECT_LT(Ms() - start, 5000);
    EXPECT_EQ(Waiting(), 0);
    EXPECT_EQ(Count(Log(), "Paged"), 0);
    EXPECT_EQ(Count(Log(), "Error - Pager acknowledgment not received"), 1);
  }
}

// Every failure with its line, and whether the page stays queued.
TEST_F(TapTest, FailuresReportTheirLineAndKeepOrLoseThePage) {
  struct Row {
    const char *what;
    void (*terminal)(TapTest &);
    // The kept column shows every failure before the block keeps the page; only a missing ACK
    // loses it.
    const char *logged;  // the line logged (nullptr: nothing at all)
    bool kept;
  } rows[] = {
      {"port cannot be opened", [](TapTest &t) { t.line.RefuseOpens(1); }, nullptr, true},
      {"no CONNECT",
       [](TapTest &t) { t.line.Expect("ATZ\r", "OK\r\n").Expect("ATDT", "NO CARRIER\r\n"); },
       "Error - No CONNECT message", true},
      {"no ID= after 12 CRs", [](TapTest &t) { t.ModemAnswers("5550100"); },
       "Error - TAP 'ID=' prompt not seen", true},
      {"no go-ahead",
       [](TapTest &t) {
         t.ModemAnswers("5550100");
         t.line.Expect("\r", "ID=").Expect(kLogOn, "\x06");
       },
       "Error - Pager ID prompt not seen", true},
      {"no ACK after the block", [](TapTest &t) { t.TerminalUpToGoAhead(); },
       "Error - Pager acknowledgment not received", false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    line.Reset();
    ClearNowQueue(S());
    scratch_.Write("log.txt", "");
    Queue("Bill", "HI");
    row.terminal(*this);
    EXPECT_EQ(Deliver(), 1);
    EXPECT_EQ(Waiting(), row.kept ? 1 : 0);
    if (row.logged == nullptr) {
      EXPECT_EQ(Log(), "");
    } else {
      EXPECT_EQ(Count(Log(), row.logged), 1) << Log();
      // Exactly one log line per failure.
      EXPECT_EQ(Count(Log(), "\n"), 1) << Log();
    }
  }
}

// A failed line set-up and a modem that never answers ATZ are each logged. The call still dials
// and the page is delivered.
TEST_F(TapTest, SetUpFailuresAreReportedAndTheCallGoesOn) {
  Queue("Bill", "HI");
  line.SetLineResult(2);
  // The modem never says OK, but the terminal answers the dial.
  line.Expect("ATDT 5550100\r", "CONNECT\r\n").Expect("\r", "ID=").Expect(kLogOn, kGoAhead);
  line.Expect(kBlock123Hi + "146\r", "\x06");
  EXPECT_EQ(Deliver(), 0);
  std::string log = Log();
  EXPECT_NE(log.find("Error setting up port\n"), std::string::npos);
  EXPECT_NE(log.find("Error sending init string to modem\n"), std::string::npos);
  EXPECT_NE(log.find("Paged: Bill\n"), std::string::npos);
}

// With no ID=, twelve CRs go out, each more than 1000 ms after the previous one and at most one
// idle step later. The port closes with no after-call pause, and Bill's page stays.
TEST_F(TapTest, TwelveWakeUpCrsAboutASecondApartThenHangUpWithoutPause) {
  Queue("Bill", "HI");
  ModemAnswers("5550100");
  EXPECT_EQ(Deliver(), 1);
  std::string written = line.Written();
  std::vector<int64_t> times = line.WriteTimes();
  size_t first = std::string("ATZ\rATDT 5550100\r").size();
  ASSERT_EQ(written.substr(first), std::string(12, '\r'));
  for (size_t i = first + 1; i < written.size(); ++i) {
    EXPECT_GT(times[i] - times[i - 1], 1000);
    EXPECT_LE(times[i] - times[i - 1], 1000 + kIdleStepMs);
  }
  int64_t closed = line.Events().back().ms;
  EXPECT_EQ(line.Events().back().what, "close");
  EXPECT_LT(Ms() - closed, kAfterCallPauseMs) << "no pause after this failure";
  EXPECT_EQ(HeadName(), "Bill");
}

TEST_F(TapTest, MissingLogOnAckDoesNotMatterWhenTheGoAheadFollows) {
  Queue("Bill", "HI");
  ModemAnswers("5550100");
  // No ACK; the go-ahead comes after the 10 s wait for it has ended.
  line.Expect("\r", "ID=").Expect(kLogOn, "\x1b[p\r", 12000);
  line.Expect(kBlock123Hi + "146\r", "\x06");
  EXPECT_EQ(Deliver(), 0);
  EXPECT_EQ(Count(Log(), "Paged: Bill"), 1);
}

// Queued by PageID, so the log names 123 rather than a person.
TEST_F(TapTest, ThePagedLineNamesTheRecipientAsQueued) {
  Queue("123", "HI");  // by PageID
  TerminalUpToGoAhead();
  line.Expect(kBlock123Hi + "146\r", "\x06");
  EXPECT_EQ(Deliver(), 0);
  EXPECT_NE(Log().find("Paged: 123\n"), std::string::npos) << Log();
}

TEST_F(TapTest, AbortDuringTheDialClosesQuietly) {
  Queue("Bill", "HI");
  line.Expect("ATZ\r", "OK\r\n");
  // Sets the abort flag at the first idle step after ATDT is on the line. DoTapPage then returns
  // 0, logs nothing, keeps the page and closes the port.
  onIdle = [this] {
    if (line.Written().find("ATDT") != std::string::npos) S().abortFlag.store(1);
  };
  EXPECT_EQ(Deliver(), 0);
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(Waiting(), 1) << "DispatchPass, not DoTapPage, clears the queue";
  EXPECT_EQ(line.Events().back().what, "close");
}

}  // namespace
