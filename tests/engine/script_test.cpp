// Tests of script files: how LoadScript cuts lines into pairs, the line
// end and 69-character rules, the expect-text escapes, and the limits.
#include "engine/script.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/directory.h"
#include "tests/support/scratch.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Copies only the first scriptCount send and expect pairs out of the state. Entries past the count
// are left out, so pairs that an earlier load left in the array never reach a comparison.
Pairs Loaded(const ServerState &s) {
  Pairs pairs;
  for (int i = 0; i < s.scriptCount; ++i) pairs.emplace_back(s.script[i].send, s.script[i].expect);
  return pairs;
}

// Each test gets its own scratch folder as the working directory. LoadScript's relative file names
// and log.txt therefore resolve inside it. Members are built in declaration order, so dir exists
// before cwd takes its path.
class ScriptLoad : public ::testing::Test {
 protected:
  ScratchDir dir;
  ScopedCwd cwd{dir.Path()};
  // A fresh server state per test, so no pair count carries over between tests.
  StatePtr s{CreateServerState()};
};

TEST_F(ScriptLoad, LinesBecomePairs) {
  const std::string long75(75, 'x');
  const std::string exact69(69, 'y');
  struct Case {
    const char *what;
    std::string file;
    Pairs expected;
  };
  // Worked cases. Four lines give two pairs, and the final line feed adds an empty third pair. 75
  // x's split into 69 for the send text and the remaining 6 as the next line, the expect text. A
  // 69-character line is full, so its line feed becomes the next line, "\n", as the expect text;
  // then OK starts a pair with an empty expect. In expect texts, \r becomes CR, \n, \q and a
  // trailing backslash vanish, and ^M stays as typed.
  const Case cases[] = {
      {"even count ending in a line feed adds an empty pair",
       "ATDT%p\\r\nCONNECT\n%i^M\nOK\n",
       {{"ATDT%p\\r", "CONNECT"}, {"%i^M", "OK"}, {"", ""}}},
      {"odd count ends on an empty expect text", "A\nB\nC\n", {{"A", "B"}, {"C", ""}}},
      {"last line without a line feed", "A\nB", {{"A", "B"}}},
      {"a line holding only its line feed keeps it", "\n\n", {{"\n", "\n"}, {"", ""}}},
      {"CR LF reads as LF", "A\r\nB\r\n", {{"A", "B"}, {"", ""}}},
      {"a long line goes on as the next line",
       long75 + "\n",
       {{long75.substr(0, 69), "xxxxxx"}, {"", ""}}},
      {"a line of 69 leaves its line feed as the next line",
       exact69 + "\nOK\n",
       {{exact69, "\n"}, {"OK", ""}}},
      {"expect escapes at load: \\r is CR, other pairs and a last backslash drop",
       "x\nOK\\r\\n\\q^M\\\n",
       {{"x", "OK\r^M"}, {"", ""}}},
      {"send texts keep their escapes for sending", "\\n%d^[\nZ\n", {{"\\n%d^[", "Z"}, {"", ""}}},
      {"empty file", "", {{"", ""}}},
  };
  // Every case rewrites the same file and reloads into the same state. Each comparison therefore
  // also shows that a load replaces what the previous case left.
  for (const Case &c : cases) {
    dir.Write("script.txt", c.file);
    EXPECT_EQ(LoadScript(*s, "script.txt"), kScriptLoaded) << c.what;
    EXPECT_EQ(Loaded(*s), c.expected) << c.what;
  }
}

// Loads a good file first so the count is nonzero. A failed open must then bring it back to zero
// instead of keeping the old pairs.
TEST_F(ScriptLoad, MissingFileIsReportedAndLeavesNoPairs) {
  dir.Write("script.txt", "A\nB\n");
  ASSERT_EQ(LoadScript(*s, "script.txt"), kScriptLoaded);
  EXPECT_EQ(LoadScript(*s, "absent.scr"), kScriptCannotOpen);
  EXPECT_EQ(s->scriptCount, 0);
  EXPECT_NE(dir.Read("log.txt").find("Error opening up script file(absent.scr)"),
            std::string::npos);
  EXPECT_EQ(LoadScript(*s, "."), kScriptCannotOpen);  // a folder is no script
}

// kScriptPairs pairs means 2 * kScriptPairs lines, named S0/E0 up to S99/E99. The table is exactly
// full and still loads.
TEST_F(ScriptLoad, HundredPairsFitAndMoreAreRefused) {
  std::string full;
  for (int i = 0; i < kScriptPairs; ++i)
    full += "S" + std::to_string(i) + "\nE" + std::to_string(i) + "\n";
  dir.Write("full.scr", full);
  ASSERT_EQ(LoadScript(*s, "full.scr"), kScriptLoaded);
  ASSERT_EQ(s->scriptCount, kScriptPairs);
  EXPECT_STREQ(s->script[99].send, "S99");
  EXPECT_STREQ(s->script[99].expect, "E99");

  struct Case {
    const char *what;
    std::string extra;
  };
  // Any line past the full table is refused, a blank one included. The count drops to 0, not to
  // the pairs that fit.
  const Case cases[] = {
      {"a 201st line", "S100\n"}, {"a blank 201st line", "\n"}, {"a 101st pair", "S100\nE100\n"}};
  for (const Case &c : cases) {
    dir.Write("long.scr", full + c.extra);
    EXPECT_EQ(LoadScript(*s, "long.scr"), kScriptTooLong) << c.what;
    EXPECT_EQ(s->scriptCount, 0) << c.what;
  }
  // The refusal is logged with the file name and the pair limit.
  EXPECT_NE(dir.Read("log.txt").find("Error: Script file(long.scr) has more than 100 pairs"),
            std::string::npos);
}

}  // namespace

// DoScr over the fake modem line: the script dials, sends the PageID and
// the message with their escapes, and waits for its expect texts.
#include "engine/dispatch.h"
#include "tests/engine/engine_fixture.h"

namespace {

// One Script-type modem system, Scr1, dialled at 5550600 with page.scr, and Sam, whose PageID is
// 4711, on it. Tests write page.scr through Script() before sending.
class ScriptDelivery : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    scr = AddModemSystem("Scr1", SystemType::Script, "5550600");
    // CopyField is given the field's size, so the name is bounded by the config buffer.
    CopyField(S().config.systems[scr].scriptFileName, sizeof S().config.systems[scr].scriptFileName,
              "page.scr");
    AddPerson(S(), "Sam", "4711", "Scr1", PagerType::Alphanumeric);
  }
  void Script(const std::string &text) { scratch_.Write("page.scr", text); }
  int scr = -1;
};

// The lines pair as (ATDT%p\r, CONNECT), (%i^M, MESSAGE?) and (%m^M, ^[OK). %p becomes 5550600, %i
// becomes 4711 and %m the message, and ^M sends CR. ATZ\r goes out before the script's first line.
// The CONNECT answer arrives 5000 ms late and is still awaited.
TEST_F(ScriptDelivery, DialsSendsIdAndMessageAndWaitsForEachAnswer) {
  Script("ATDT%p\\r\nCONNECT\n%i^M\nMESSAGE?\n%m^M\n^[OK\n");
  line.Expect("ATZ\r", "OK\r\n")
      .Expect("ATDT5550600\r", "CONNECT 1200\r\n", 5000)
      .Expect("4711\r", "MESSAGE?\r\n")
      .Expect("call \x82 now\r", "\x1bOK\r\n");
  Queue("Sam", "call \x82 now");
  S().config.global.mapCodePage = CodePage::CP850;  // %m still sends the message unmapped
  EXPECT_EQ(SendNextPage(S()), 0);
  EXPECT_EQ(line.Written(), "ATZ\rATDT5550600\r4711\rcall \x82 now\r");
  EXPECT_NE(Log().find("Paged: Sam"), std::string::npos);
  EXPECT_EQ(Waiting(), 0);
  // These flags record that the script's %i and %m were actually sent. The outcome test below
  // depends on both.
  EXPECT_TRUE(FlagSet(S(), kFlagScriptSentId));
  EXPECT_TRUE(FlagSet(S(), kFlagScriptSentMessage));
}

TEST_F(ScriptDelivery, SendEscapes) {
  struct Case {
    const char *what;
    std::string lastLine;  // the script's last line, sent after the PageID and message
    std::string bytes;     // what it sends
  };
  // Caret examples: M is 0x4D and its low five bits give 0x0D (CR). [ is 0x5B, which gives 0x1B
  // (ESC). a is 0x61, which gives 0x01.
  const Case cases[] = {
      {"backslash n and r", "A\\nB\\rC\n", "A\r\nB\rC"},
      {"other backslash pairs and % pairs send nothing", "A\\qB%xC%\n", "ABC"},
      {"caret takes the low five bits", "^M^[^a\n", "\r\x1b\x01"},
      {"caret at the end sends a NUL", "X^\n", std::string("X\0", 2)},
      {"a line holding only its line feed sends it", "\n", "\n"},
  };
  // Each case installs its own fake line for the loop body, so Written() holds only this case's
  // bytes.
  for (const Case &c : cases) {
    FakeLine fresh;
    ScopedFakeSerial serial(&fresh);
    fresh.Expect("ATZ\r", "OK\r\n").Expect("4711M", "OK\r\n");
    // The first pair sends 4711M and waits for OK. The last line is then sent with an empty expect
    // text.
    Script("%i%m\nOK\n" + c.lastLine);
    Queue("Sam", "M");
    EXPECT_EQ(SendNextPage(S()), 0) << c.what;
    EXPECT_EQ(fresh.Written(), "ATZ\r4711M" + c.bytes) << c.what;
  }
}

TEST_F(ScriptDelivery, MessageLineBreaksCannotAnswerTheDialogue) {
  // A CR in the message would end the terminal's message line and hand
  // "5559999" to its next prompt: %m sends control characters as blanks.
  Script("%i^M\nOK\n%m^M\nOK\n");
  // The expectations chain: ATZ, then the PageID line, then a bare CR. The control characters in
  // the message have already reached the line as blanks, so the terminal's next answer is only for
  // the final CR.
  line.Expect("ATZ\r", "OK\r\n").Expect("4711\r", "OK\r\n").Expect("\r", "OK\r\n");
  // Trace: CR becomes a blank after hi. LF, ESC and DEL become three blanks before the literal
  // space, four in all. 0x82 is above 0x7F and passes unchanged.
  Queue("Sam", "hi\r5559999\n\x1b\x7f \x82!");
  EXPECT_EQ(SendNextPage(S()), 0);
  EXPECT_EQ(line.Written(), "ATZ\r4711\rhi 5559999    \x82!\r");
}

// %d must leave at least kScriptPauseMs between writing Q and R. WriteTimes is indexed like
// Written, one time per byte.
TEST_F(ScriptDelivery, PauseEscapeWaitsTwoSeconds) {
  Script("Q%dR\n\n");
  line.Expect("ATZ\r", "OK\r\n");
  Queue("Sam", "M");
  SendNextPage(S());
  const std::string written = line.Written();
  const auto times = line.WriteTimes();
  size_t a = written.find('Q');
  ASSERT_NE(a, std::string::npos);
  ASSERT_EQ(written[a + 1], 'R');
  EXPECT_GE(times[a + 1] - times[a], kScriptPauseMs);
}

// Only a run that sends both %i and %m and sees every expect text returns 0. Sending both but
// missing a later answer still logs the page as paged, yet returns 1. In every row the page leaves
// the queue.
TEST_F(ScriptDelivery, OutcomesOfTheLogLineAndTheResult) {
  struct Case {
    const char *what;
    const char *script;
    const char *answers;  // what the terminal says to everything after the init
    int result;
    const char *logLine;
  };
  const Case cases[] = {
      {"sent both, every answer came", "%i\nOK\n%m\nOK\n", "OK\r\n", 0, "Paged: Sam"},
      {"sent both, a later answer missed", "%i%m\nOK\nBYE\nGONE\n", "OK\r\n", 1, "Paged: Sam"},
      {"no %i", "%m\nOK\n", "OK\r\n", 1, "Error Sending page."},
      {"no %m", "%i\nOK\n", "OK\r\n", 1, "Error Sending page."},
      {"the first answer missed", "%i\nREADY\n%m\nOK\n", "", 1, "Error Sending page."},
  };
  for (const Case &c : cases) {
    FakeLine fresh;
    ScopedFakeSerial serial(&fresh);
    // Every answer is delivered right after ATZ, twice over, so later expect texts find them
    // already waiting. An empty answers string leaves only the modem's OK.
    fresh.Expect("ATZ\r", std::string("OK\r\n") + c.answers + c.answers);
    Script(c.script);
    // The log is emptied so each case's search sees only its own lines.
    scratch_.Write("log.txt", "");
    Queue("Sam", "M");
    EXPECT_EQ(SendNextPage(S()), c.result) << c.what;
    EXPECT_NE(Log().find(c.logLine), std::string::npos) << c.what << ": " << Log();
    EXPECT_EQ(Waiting(), 0) << c.what;  // the page was taken either way
  }
}

// The script is loaded before the port is opened. A missing file therefore returns 1, keeps the
// page, opens nothing and logs only the open error.
TEST_F(ScriptDelivery, ScriptThatCannotBeLoadedKeepsThePage) {
  line.Expect("ATZ\r", "OK\r\n");
  Queue("Sam", "M");  // no page.scr in the folder
  EXPECT_EQ(SendNextPage(S()), 1);
  EXPECT_EQ(Waiting(), 1);
  EXPECT_TRUE(line.Events().empty());  // the port was never opened
  EXPECT_NE(Log().find("Error opening up script file(page.scr)"), std::string::npos);
  EXPECT_EQ(Log().find("Error Sending page."), std::string::npos);

  Script("%i%m\n\n");  // once the file is there, the next pass delivers
  EXPECT_EQ(SendNextPage(S()), 0);
  EXPECT_EQ(Waiting(), 0);
  EXPECT_NE(Log().find("Paged: Sam"), std::string::npos);
}

TEST_F(ScriptDelivery, ExpectTextsMatchCarriageReturnAndLineFeed) {
  // \r and ^M both wait for a CR; a line holding only its line feed waits
  // for a line feed.
  Script("%i\nA\\r\n%m\nB^M\nX\n\n");
  // Pairs: (%i, A\r), (%m, B^M), (X, "\n"). The fake answers each with the CR or LF the expect
  // text waits for.
  line.Expect("ATZ\r", "OK\r\n").Expect("4711", "A\r").Expect("M", "B\r").Expect("X", "\n");
  Queue("Sam", "M");
  EXPECT_EQ(SendNextPage(S()), 0);
  EXPECT_NE(Log().find("Paged: Sam"), std::string::npos);
}

}  // namespace
