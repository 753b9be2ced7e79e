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

Pairs Loaded(const ServerState &s) {
  Pairs pairs;
  for (int i = 0; i < s.scriptCount; ++i) pairs.emplace_back(s.script[i].send, s.script[i].expect);
  return pairs;
}

class ScriptLoad : public ::testing::Test {
 protected:
  ScratchDir dir;
  ScopedCwd cwd{dir.Path()};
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
  const Case cases[] = {
      {"even count ending in a line feed adds an empty pair",
       "ATDT%p\\r\nCONNECT\n%i^M\nOK\n",
       {{"ATDT%p\\r", "CONNECT"}, {"%i^M", "OK"}, {"", ""}}},
      {"odd count ends on an empty expect text", "A\nB\nC\n", {{"A", "B"}, {"C", ""}}},
      {"last line without a line feed", "A\nB", {{"A", "B"}}},
      {"a line holding only its line feed keeps it", "\n\n", {{"\n", "\n"}, {"", ""}}},
      {"CR LF reads as LF", "A\r\nB\r\n", {{"A", "B"}, {"", ""}}},
      {"a long line goes on as the next line", long75 + "\n", {{long75.substr(0, 69), "xxxxxx"}, {"", ""}}},
      {"a line of 69 leaves its line feed as the next line", exact69 + "\nOK\n",
       {{exact69, "\n"}, {"OK", ""}}},
      {"expect escapes at load: \\r is CR, other pairs and a last backslash drop",
       "x\nOK\\r\\n\\q^M\\\n", {{"x", "OK\r^M"}, {"", ""}}},
      {"send texts keep their escapes for sending", "\\n%d^[\nZ\n", {{"\\n%d^[", "Z"}, {"", ""}}},
      {"empty file", "", {{"", ""}}},
  };
  for (const Case &c : cases) {
    dir.Write("script.txt", c.file);
    EXPECT_EQ(LoadScript(*s, "script.txt"), kScriptLoaded) << c.what;
    EXPECT_EQ(Loaded(*s), c.expected) << c.what;
  }
}

TEST_F(ScriptLoad, MissingFileIsReportedAndLeavesNoPairs) {
  dir.Write("script.txt", "A\nB\n");
  ASSERT_EQ(LoadScript(*s, "script.txt"), kScriptLoaded);
  EXPECT_EQ(LoadScript(*s, "absent.scr"), kScriptCannotOpen);
  EXPECT_EQ(s->scriptCount, 0);
  EXPECT_NE(dir.Read("log.txt").find("Error opening up script file(absent.scr)"), std::string::npos);
  EXPECT_EQ(LoadScript(*s, "."), kScriptCannotOpen);  // a folder is no script
}

TEST_F(ScriptLoad, HundredPairsFitAndMoreAreRefused) {
  std::string full;
  for (int i = 0; i < kScriptPairs; ++i) full += "S" + std::to_string(i) + "\nE" + std::to_string(i) + "\n";
  dir.Write("full.scr", full);
  ASSERT_EQ(LoadScript(*s, "full.scr"), kScriptLoaded);
  ASSERT_EQ(s->scriptCount, kScriptPairs);
  EXPECT_STREQ(s->script[99].send, "S99");
  EXPECT_STREQ(s->script[99].expect, "E99");

  struct Case {
    const char *what;
    std::string extra;
  };
  const Case cases[] = {{"a 201st line", "S100\n"}, {"a blank 201st line", "\n"}, {"a 101st pair", "S100\nE100\n"}};
  for (const Case &c : cases) {
    dir.Write("long.scr", full + c.extra);
    EXPECT_EQ(LoadScript(*s, "long.scr"), kScriptTooLong) << c.what;
    EXPECT_EQ(s->scriptCount, 0) << c.what;
  }
  EXPECT_NE(dir.Read("log.txt").find("Error: Script file(long.scr) has more than 100 pairs"),
            std::string::npos);
}

}  // namespace
