// Tests of the page.ini reader and the directory lookups: syntax and its
// error lines, the actions of each key, the consistency checks, the table
// limits, values longer than their fields, and garbage input.  Each load
// runs in a scratch folder with a fixed clock, so the exact console and
// log.txt texts can be compared.
#include "common/config.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "common/format.h"
#include "tests/support/fake_clock.h"
#include "tests/support/scratch.h"

namespace {

// Every message is stamped with this time: 12 August 1995, 15:55.
constexpr char kStamp[] = "08-12-95 15:55 ";

// The log text of messages (each without its stamp and line feed).
std::string Stamped(const std::vector<std::string> &messages) {
  // An empty list gives an empty string, which is exactly what a load with no messages must leave
  // in log.txt and on the console.
  std::string log;
  for (const std::string &m : messages) log += kStamp + m + "\n";
  return log;
}

std::string SyntaxError(const std::string &token, int line) {
  // The token is quoted raw, so a line-feed token puts a real line break inside the message. Two
  // spaces follow the quoted file name.
  return "File: 'page.ini'  Syntax error (" + token + ") in line - " + std::to_string(line);
}

// A scratch folder as the current directory, a fixed clock, and an empty
// directory to load into.  The console output of each load is captured.
class ConfigFixture : public ::testing::Test {
 protected:
  // Members are built in declaration order: the scratch folder exists before cwd_ enters it, and
  // clock_ exists before useClock_ installs it.
  ConfigFixture()
      : cwd_(dir_.Path()), clock_(LocalTimeOf(1995, 8, 12, 15, 55)), useClock_(&clock_) {}
  // A LogFileName key in a loaded file changes the name that later messages are logged under, so
  // the fixture hands SetLogFileName a null name as it ends.
  ~ConfigFixture() override { SetLogFileName(nullptr); }

  // Writes content under fileName in the scratch folder and loads it. Writing the same name again
  // replaces the earlier file.
  int Load(const std::string &content, const char *fileName = "page.ini") {
    dir_.Write(fileName, content);
    return LoadFile(fileName);
  }

  // Console output from every load is appended to console_, so a test that loads twice compares
  // the messages of both loads. LoadConfig's result is passed through unchanged.
  int LoadFile(const char *fileName) {
    ::testing::internal::CaptureStdout();
    int result = LoadConfig(config(), fileName);
    console_ += ::testing::internal::GetCapturedStdout();
    return result;
  }

  // Reads the default log in the scratch folder. A test that switches LogFileName reads its own
  // log file instead.
  std::string Log() const { return dir_.Read("log.txt"); }
  PagingConfig &config() { return *config_; }

  ScratchDir dir_;
  ScopedCwd cwd_;
  FakeClock clock_;
  ScopedClock useClock_;
  // Kept on the heap and reset by assigning a fresh PagingConfig{} when a test needs empty tables
  // between loads.
  std::unique_ptr<PagingConfig> config_ = std::make_unique<PagingConfig>();
  std::string console_;
};

// Turns the index lookup into a pointer, or nullptr when no system has that name, so a check can
// ASSERT_NE before dereferencing it.
const SystemEntry *System(const PagingConfig &c, const char *name) {
  int i = FindSystemByName(c, name);
  return i < 0 ? nullptr : &c.systems[i];
}

const NameEntry *Person(const PagingConfig &c, const char *name) {
  int i = FindNameByName(c, name);
  return i < 0 ? nullptr : &c.names[i];
}

// ---------------------------------------------------------------------------
// Syntax, actions and consistency checks: one row per file.
// ---------------------------------------------------------------------------

struct LoadCase {
  // Becomes the test's name through the instantiation's name generator, so it must be unique and
  // made of letters, digits and underscores.
  const char *name;
  std::string ini;
  int result;
  std::vector<std::string> messages;  // shown and logged, in order
  // When null, only the result and the messages of the row are compared.
  void (*check)(const PagingConfig &);
};

// Each row is loaded as page.ini into fresh tables in a fresh scratch folder, with the clock
// fixed.
std::vector<LoadCase> LoadCases() {
  return {
      {"OnlyCommentsAndBlankLines",
       "; first\n\n  ;\tsecond ; third\r\n\t\n;",
       0,
       {},
       [](const PagingConfig &c) {
         EXPECT_EQ(c.systemCount, 0);
         EXPECT_EQ(c.nameCount, 0);
         EXPECT_EQ(c.groupCount, 0);
       }},
      {"CommentAsLastLineWithoutLineFeed",
       "[S]\nBaud = 1200\n; the end",
       0,
       {},
       [](const PagingConfig &c) {
         ASSERT_NE(System(c, "S"), nullptr);
         // The comment on the last line, without a line feed, still ends the file with no error.
         EXPECT_EQ(System(c, "S")->baud, 1200);
       }},
      {"FaultyLastLineWithoutLineFeed",
       "[S]\nBaud = 1200\nBogus = \"x\"",
       1,
       {SyntaxError("Bogus", 3)},
       [](const PagingConfig &c) {
         // Keys read before the faulty last line are kept. The error only turns the result into 1.
         ASSERT_NE(System(c, "S"), nullptr);
         EXPECT_EQ(System(c, "S")->baud, 1200);
       }},
      {"UnquotedPortIsAnErrorAndTheNextLineIsRead",
       "[S]\nPort = COM1\nBaud = 2400\n",
       1,
       {SyntaxError("COM1", 2)},
       [](const PagingConfig &c) {
         ASSERT_NE(System(c, "S"), nullptr);
         // The refused value leaves port empty, and the Baud line after it is still read.
         EXPECT_STREQ(System(c, "S")->port, "");
         EXPECT_EQ(System(c, "S")->baud, 2400);
       }},
      {"KeysAndValuesInAnyLetterCase",
       "[S]\nport = \"COM1\"\nbaud = 2400\nPARITY = even\nsystemtype = ucp\n",
       0,
       {},
       [](const PagingConfig &c) {
         ASSERT_NE(System(c, "S"), nullptr);
         EXPECT_STREQ(System(c, "S")->port, "COM1");
         EXPECT_EQ(System(c, "S")->baud, 2400);
         // The keyword "even" is stored as the capital letter 'E'.
         EXPECT_EQ(System(c, "S")->parity, 'E');
         EXPECT_EQ(System(c, "S")->systemType, SystemType::UCP);
       }},
      {"LoneSemicolonLineIsAComment",
       "[S]\n;\nBaud = 2400\n",
       0,
       {},
       [](const PagingConfig &c) { EXPECT_EQ(System(c, "S")->baud, 2400); }},
      {"SemicolonJoinedToAWordIsAnError",
       "[S]\n;comment\nBaud = 2400\n",
       1,
       {SyntaxError(";comment", 2)},
       [](const PagingConfig &c) { EXPECT_EQ(System(c, "S")->baud, 2400); }},
      {"TwoAssignmentsOnOneLine",
       "[S]\nBaud = 2400 DataBits = 8\n",
       0,
       {},
       [](const PagingConfig &c) {
         // Two assignments on one line are both applied.
         EXPECT_EQ(System(c, "S")->baud, 2400);
         EXPECT_EQ(System(c, "S")->dataBits, 8);
       }},
      // The line feed is the offending token: the next line's number is
      // reported and that line is skipped.
      {"LineEndingAfterEqualsSkipsTheNextLine",
       "[S]\nBaud =\nDataBits = 7\nParity = Odd\n",
       1,
       {SyntaxError("\n", 3)},
       [](const PagingConfig &c) {
         EXPECT_EQ(System(c, "S")->dataBits, 0);
         EXPECT_EQ(System(c, "S")->parity, 'O');
       }},
      {"LastNumberWithoutLineFeedIsLost",
       "[S]\nDataBits = 7\nBaud = 2400",
       0,
       {},
       [](const PagingConfig &c) {
         // Baud, the number at the end of the file, stays 0, while DataBits on the terminated line
         // before it gets 7.
         EXPECT_EQ(System(c, "S")->baud, 0);
         EXPECT_EQ(System(c, "S")->dataBits, 7);
       }},
      {"LastKeywordValueWithoutLineFeedIsLost",
       "[S]\nParity = Mark",
       0,
       {},
       [](const PagingConfig &c) { EXPECT_EQ(System(c, "S")->parity, 0); }},
      {"LastQuotedStringWithoutLineFeedIsRead",
       "[S]\nPort = \"COM2\"",
       0,
       {},
       [](const PagingConfig &c) { EXPECT_STREQ(System(c, "S")->port, "COM2"); }},
      {"LastEntryNameWithoutLineFeedIsRead",
       "[S]\nBaud = 300\n[T]",
       0,
       {},
       [](const PagingConfig &c) {
         // The bracketed name at the end of the file still creates T, giving two systems.
         EXPECT_EQ(c.systemCount, 2);
         EXPECT_NE(System(c, "T"), nullptr);
       }},
      {"UnquotedPageIdIsAnError",
       "NameSection\n[Bill]\nPageID = 5551234\n",
       1,
       {SyntaxError("5551234", 3)},
       [](const PagingConfig &c) {
         ASSERT_NE(Person(c, "Bill"), nullptr);
         // Bill exists, but the refused number leaves his pageId empty.
         EXPECT_STREQ(Person(c, "Bill")->pageId, "");
       }},
      {"UnclosedQuoteSwallowsTheRestSilently",
       "[S]\nBaud = 300\nModemInitString = 'ATZ\nPort = \"COM1\"\n[T]\nBogus\n",
       0,
       {},
       [](const PagingConfig &c) {
         EXPECT_EQ(c.systemCount, 1);
         EXPECT_EQ(System(c, "S")->baud, 300);
         EXPECT_STREQ(System(c, "S")->modemInitString, "");
         EXPECT_STREQ(System(c, "S")->port, "");
       }},
      {"UnclosedBracketSwallowsTheRestSilently",
       "[S]\n[T\nBogus\n",
       0,
       {},
       [](const PagingConfig &c) { EXPECT_EQ(c.systemCount, 1); }},
      {"MaxMessageLengthIsKeptBetween60And4000",
       "[A]\nMaxMessageLength = 10\n[B]\nMaxMessageLength = 5000\n[C]\nBaud = 1\n"
       "[D]\nMaxMessageLength = 4000\n[E]\nMaxMessageLength = -7\n",
       0,
       {},
       [](const PagingConfig &c) {
         // Worked through: 10 rises to 60, 5000 falls to 4000, a system without the key gets 230,
         // 4000 stays, and -7 rises to 60.
         EXPECT_EQ(System(c, "A")->maxMessageLength, 60);
         EXPECT_EQ(System(c, "B")->maxMessageLength, 4000);
         EXPECT_EQ(System(c, "C")->maxMessageLength, 230);
         EXPECT_EQ(System(c, "D")->maxMessageLength, 4000);
         EXPECT_EQ(System(c, "E")->maxMessageLength, 60);
       }},
      {"StopBitsFromTheWrittenNumber",
       "[A]\nStopBits = 1.5\n[B]\nStopBits = 2\n[C]\nStopBits = 2\nStopBits = 3\n"
       "[D]\nStopBits = 2 StopBits = 1\n[E]\n",
       0,
       {},
       [](const PagingConfig &c) {
         // In C the second value, 3, leaves the earlier Two in place. In D the later 1 replaces 2.
         // E, which has no StopBits key, gets One.
         EXPECT_EQ(System(c, "A")->stopBits, StopBits::OneAndHalf);
         EXPECT_EQ(System(c, "B")->stopBits, StopBits::Two);
         EXPECT_EQ(System(c, "C")->stopBits, StopBits::Two);
         EXPECT_EQ(System(c, "D")->stopBits, StopBits::One);
         EXPECT_EQ(System(c, "E")->stopBits, StopBits::One);
       }},
      {"TapPassWordKeepsTwentyLettersAndDigits",
       "[A]\nTapPassWord = \"ab-12\"\n[B]\nTapPassWord = \"abcdefghijklmnopqrstuvwxyz\"\n"
       "[C]\nTapPassWord = \"x\xe9 y\"\n",
       0,
       {},
       [](const PagingConfig &c) {
         // Each character that is no letter or digit becomes 'A', a space included, and only the
         // first 20 are kept. "x\xe9 y" becomes "xAAy".
         EXPECT_STREQ(System(c, "A")->tapPassWord, "abA12");
         EXPECT_STREQ(System(c, "B")->tapPassWord, "abcdefghijklmnopqrst");
         EXPECT_STREQ(System(c, "C")->tapPassWord, "xAAy");
       }},
      {"NumbersAreTheirLeadingDigits",
       "[S]\nBaud = 9600x\nDataBits = 7.9\nTcpPort = 70000\n[T]\nBaud = -300\nTcpPort = -1\n"
       "[U]\nBaud = 99999999999\n",
       0,
       {},
       [](const PagingConfig &c) {
         // Digits are read up to the first non-digit: 9600x gives 9600 and 7.9 gives 7. A leading
         // minus is kept, and a value past the int range stops at INT32_MAX.
         EXPECT_EQ(System(c, "S")->baud, 9600);
         EXPECT_EQ(System(c, "S")->dataBits, 7);
         EXPECT_EQ(System(c, "T")->baud, -300);
         EXPECT_EQ(System(c, "U")->baud, INT32_MAX);
         EXPECT_EQ(c.global.tcpPort, 65535);  // -1, low 16 bits; the later one wins
       }},
      {"DuplicateSystemIsDiscardedWithoutLeaking",
       "[S]\nBaud = 1200\n[s]\nBaud = 2400\nPort = \"COM2\"\n[T]\nDataBits = 7\n",
       0,
       {"System already in list[s]"},
       [](const PagingConfig &c) {
         // [s] matches S whatever the letter case. Its Baud and Port land nowhere: T starts from
         // the defaults, with baud 0, an empty port and length 230.
         EXPECT_EQ(c.systemCount, 2);
         EXPECT_EQ(System(c, "S")->baud, 1200);
         EXPECT_EQ(System(c, "T")->baud, 0);
         EXPECT_STREQ(System(c, "T")->port, "");
         EXPECT_EQ(System(c, "T")->dataBits, 7);
         EXPECT_EQ(System(c, "T")->maxMessageLength, 230);
       }},
      {"PersonOnUndefinedSystemIsDiscardedWithoutLeaking",
       "[Tap]\nNameSection\n[Ann]\nPagerType = Alphanumeric\nSystemName = \"Nowhere\"\n"
       "PageID = \"1\"\n[Bob]\nPageID = \"2\"\n[Cy]\nPagerType = Alphanumeric SystemName = "
       "\"TAP\"\n",
       0,
       {"System Name not valid for name(Ann)"},
       [](const PagingConfig &c) {
         // Ann names an alphanumeric pager on an unknown system and is dropped. Bob has no
         // PagerType, so he is Numeric with no system. Cy's "TAP" matches [Tap] whatever the
         // letter case.
         EXPECT_EQ(c.nameCount, 2);
         EXPECT_EQ(Person(c, "Ann"), nullptr);
         ASSERT_NE(Person(c, "Bob"), nullptr);
         EXPECT_STREQ(Person(c, "Bob")->pageId, "2");
         EXPECT_STREQ(Person(c, "Bob")->systemName, "");
         EXPECT_EQ(Person(c, "Bob")->pagerType, PagerType::Numeric);
         ASSERT_NE(Person(c, "Cy"), nullptr);
         EXPECT_EQ(Person(c, "Cy")->pagerType, PagerType::Alphanumeric);
       }},
      {"NumericPersonNeedsNoSystem",
       "NameSection\n[Bill]\nSystemName = \"Nowhere\"\nPageID = \"5551234\"\n",
       0,
       {},
       [](const PagingConfig &c) { EXPECT_NE(Person(c, "Bill"), nullptr); }},
      {"DuplicatePersonIsDiscarded",
       "NameSection\n[Ann]\nPageID = \"1\"\n[ANN]\nPageID = \"2\"\n[Bob]\n",
       0,
       {"Name already in list[ANN]"},
       [](const PagingConfig &c) {
         EXPECT_EQ(c.nameCount, 2);
         // The first Ann is kept with PageID 1, and the lookup by "ann" finds her whatever the
         // letter case.
         EXPECT_STREQ(Person(c, "ann")->pageId, "1");
         EXPECT_STREQ(Person(c, "Bob")->pageId, "");
       }},
      {"GroupMembersMustBeDefinedBefore",
       "NameSection\n[Ann]\nGroupSection\n[Team]\nName = \"ann\"\nName = \"Bob\"\nName = \"Zed\"\n"
       "NameSection\n[Bob]\n",
       0,
       {"Person's name(Bob) is invalid in group(Team)",
        "Person's name(Zed) is invalid in group(Team)"},
       [](const PagingConfig &c) {
         // A member must already be a person when its Name line is read, so Bob, defined after the
         // group, is refused. A kept member is stored as written, "ann", with a trailing comma.
         ASSERT_EQ(c.groupCount, 1);
         EXPECT_STREQ(c.groups[0].members, "ann,");
         EXPECT_NE(Person(c, "Bob"), nullptr);
       }},
      {"DuplicateGroupNamesAreKept",
       "NameSection\n[Ann]\n[Bob]\nGroupSection\n[G]\nName = \"Ann\"\n[g]\nName = \"Bob\"\n",
       0,
       {},
       [](const PagingConfig &c) {
         // A second group whose name differs only in letter case is kept, unlike systems and
         // people. Looking up G finds the first one.
         EXPECT_EQ(c.groupCount, 2);
         EXPECT_EQ(FindGroupByName(c, "G"), 0);
         EXPECT_STREQ(c.groups[1].members, "Bob,");
       }},
      {"KeysBeforeTheFirstEntryNameBelongToIt",
       "Baud = 9600\n[S]\n[T]\nNameSection\nPageID = \"77\"\n[Ann]\n[Bob]\n",
       0,
       {},
       [](const PagingConfig &c) {
         // Keys read before any bracketed name land on the next entry of their kind. S gets the
         // Baud and T keeps 0; Ann gets the PageID and Bob's stays empty.
         EXPECT_EQ(System(c, "S")->baud, 9600);
         EXPECT_EQ(System(c, "T")->baud, 0);
         EXPECT_STREQ(Person(c, "Ann")->pageId, "77");
         EXPECT_STREQ(Person(c, "Bob")->pageId, "");
       }},
      // A system key read while people are current waits in the pending
      // system and lands on the next system named.
      {"EntryKeysWriteTheirOwnKindInAnySection",
       "[S]\nNameSection\n[Ann]\nBaud = 300\nPagerSystemsSection\n[T]\n",
       0,
       {},
       [](const PagingConfig &c) {
         // S was named before the Baud line, so its baud stays 0.
         EXPECT_EQ(System(c, "S")->baud, 0);
         EXPECT_EQ(System(c, "T")->baud, 300);
         EXPECT_NE(Person(c, "Ann"), nullptr);
       }},
      {"GlobalKeysActInAnySection",
       "NameSection\n[Ann]\nHostName = \"snpp.example\"\nGroupSection\nLanServerName = "
       "\"SERVER1\"\n"
       "[G1]\nGlobalSection\nTcpPort = 70000 MapCodePage = CP850\n[G2]\n",
       0,
       {},
       [](const PagingConfig &c) {
         // Global keys take effect in whatever section they stand. TcpPort 70000 keeps its low 16
         // bits, 4464.
         EXPECT_STREQ(c.global.hostName, "snpp.example");
         EXPECT_STREQ(c.global.lanServerName, "SERVER1");
         EXPECT_EQ(c.global.tcpPort, 70000 & 0xFFFF);
         EXPECT_EQ(c.global.mapCodePage, CodePage::CP850);
         EXPECT_EQ(c.groupCount, 2);  // GlobalSection left the group section current
         EXPECT_NE(Person(c, "Ann"), nullptr);
       }},
      {"DosLineEndsReadTheSame",
       "[S]\r\nPort = \"COM1\"\r\nModemInitString = \"AT\r\nZ\"\r\nParity\r=\rMark\r\n"
       "DataBits = x\r\nBaud = 2400\r\n",
       1,
       {SyntaxError("x", 6)},
       [](const PagingConfig &c) {
         EXPECT_STREQ(System(c, "S")->port, "COM1");
         EXPECT_STREQ(System(c, "S")->modemInitString, "AT\nZ");
         EXPECT_EQ(System(c, "S")->parity, 'M');
         EXPECT_EQ(System(c, "S")->baud, 2400);
       }},
      {"QuotedPartsInsideWords",
       "[S]\nPort = COM\"1\"\nModemInitString = 'AT\"Q\"'\nSystemPhoneNumber = \"\"\n[Sales "
       "Staff]\n",
       0,
       {},
       [](const PagingConfig &c) {
         // Quoted parts join the word around them, so COM"1" is COM1. Single quotes can hold
         // double quotes, an empty string is accepted, and a bracketed name may hold a space.
         EXPECT_STREQ(System(c, "S")->port, "COM1");
         EXPECT_STREQ(System(c, "S")->modemInitString, "AT\"Q\"");
         EXPECT_NE(System(c, "sales staff"), nullptr);
       }},
      {"LineFeedsInsideStringsCount",
       "[S]\nModemInitString = \"AT\nZ\"\nPort = COM1\n",
       1,
       {SyntaxError("COM1", 4)},
       nullptr},
  };
}

// Lets gtest print a failing row by its name rather than its raw bytes.
void PrintTo(const LoadCase &c, std::ostream *os) {
  *os << c.name;
}

class LoadCaseTest : public ConfigFixture, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadCaseTest, ResultMessagesAndEntries) {
  const LoadCase &c = GetParam();
  // Log and console must both equal the stamped messages, so every message is shown and logged, in
  // the same order.
  EXPECT_EQ(Load(c.ini), c.result);
  std::string expected = Stamped(c.messages);
  EXPECT_EQ(Log(), expected);
  EXPECT_EQ(console_, expected);
  if (c.check != nullptr) c.check(config());
}

// The row's name becomes the test name.
INSTANTIATE_TEST_SUITE_P(Files, LoadCaseTest, ::testing::ValuesIn(LoadCases()),
                         [](const ::testing::TestParamInfo<LoadCase> &info) {
                           return info.param.name;
                         });

// Tokens that the grammar refuses where they stand.  Each sits on line 2;
// the rest of that line is skipped and line 3 is read.
TEST_F(ConfigFixture, SyntaxErrorsNameTheOffendingTokenAndLine) {
  struct Row {
    const char *line;
    const char *token;
  } rows[] = {
      {"Parity = Tap", "Tap"},      // keyword value of another key
      {"Baud = \"2400\"", "2400"},  // number written as a string
      {"Port = [COM1]", "COM1"},    // entry name as a value
      {"SystemType = 3", "3"},      // number for a keyword value
      {"Baud = 12:30", "12:30"},    // digit word holding a colon
      {"12:30", "12:30"},
      {"Baud 2400", "2400"},  // "=" missing
      {"Baud = = 2400", "="},
      {"Baud = ; 2400", ";"},  // comment where a value belongs
      {"= 2400", "="},
      {"Even", "Even"},  // keyword value without a key
      {"Baud = NameSection", "NameSection"},
      {"Baud = 2400, Parity = Odd", ","},
      {"Baud + 1", "+"},
      {"Baud = 2400 * 2", "*"},
      {"Bogus = 1", "Bogus"},
      {"\"stray\" Baud = 1", "stray"},  // string without a key
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    *config_ = PagingConfig{};
    dir_.Write("log.txt", "");
    console_.clear();
    EXPECT_EQ(Load(std::string("[S]\n") + row.line + " Parity = Odd\nDataBits = 8\n"), 1);
    EXPECT_EQ(Log(), Stamped({SyntaxError(row.token, 2)}));
    EXPECT_EQ(console_, Log());
    ASSERT_NE(System(config(), "S"), nullptr);
    EXPECT_EQ(System(config(), "S")->parity, 0);  // rest of line 2 skipped
    EXPECT_EQ(System(config(), "S")->dataBits, 8);
  }
}

// ---------------------------------------------------------------------------
// Files, the log and loading into tables that already hold entries.
// ---------------------------------------------------------------------------

TEST_F(ConfigFixture, MissingFileOrFolderLeavesTheTablesAsTheyWere) {
  ASSERT_EQ(Load("[S]\nBaud = 1200\n"), 0);
  EXPECT_EQ(LoadFile("missing.ini"), 1);
  // A folder opens no file either and gets the same not-found message.
  EXPECT_EQ(LoadFile(dir_.Path().c_str()), 1);
  std::string message = "Error opening PAGE.INI file - File not found";
  EXPECT_EQ(Log(), Stamped({message, message}));
  EXPECT_EQ(console_, Log());
  // Neither failed load changed the tables filled by the first one.
  EXPECT_EQ(config().systemCount, 1);
  EXPECT_EQ(System(config(), "S")->baud, 1200);
}

TEST_F(ConfigFixture, LaterLoadAddsToTheTablesAndChecksAgainstThem) {
  ASSERT_EQ(Load("[S]\nNameSection\n[Ann]\n"), 0);
  // The second load is checked against the first load's entries: [s] and [ann] duplicate S and
  // Ann, while Bob may name S from the earlier file.
  EXPECT_EQ(
      Load("[T]\n[s]\nNameSection\n[Bob]\nPagerType = Alphanumeric SystemName = \"S\"\n[ann]\n"),
      0);
  EXPECT_EQ(Log(), Stamped({"System already in list[s]", "Name already in list[ann]"}));
  // S and T, then Ann and Bob.
  EXPECT_EQ(config().systemCount, 2);
  EXPECT_EQ(config().nameCount, 2);
  EXPECT_NE(Person(config(), "Bob"), nullptr);
}

TEST_F(ConfigFixture, LogFileNameSwitchesTheLogForLaterMessages) {
  // LogFileName is read before the duplicate [S], so that message goes only to paging.log, and
  // log.txt is never created.
  EXPECT_EQ(Load("LogFileName = \"paging.log\"\n[S]\n[S]\n"), 0);
  EXPECT_STREQ(config().global.logFileName, "paging.log");
  char name[kLogFileNameCapacity];
  // The name now used for the log is the one the file gave.
  GetLogFileName(name, sizeof name);
  EXPECT_STREQ(name, "paging.log");
  EXPECT_EQ(dir_.Read("paging.log"), Stamped({"System already in list[S]"}));
  EXPECT_FALSE(dir_.Exists("log.txt"));
}

// ---------------------------------------------------------------------------
// Limits: full tables, the member list, values longer than their fields.
// ---------------------------------------------------------------------------

TEST_F(ConfigFixture, EntriesBeyondTheTableLimitsAreSilentlyLeftOut) {
  std::string ini = "PagerSystemsSection\n";
  // One entry more than each limit is written. The extras are dropped without any message.
  for (int i = 1; i <= kMaxSystems + 1; ++i) ini += "[S" + std::to_string(i) + "]\n";
  ini += "NameSection\n";
  for (int i = 1; i <= kMaxNames + 1; ++i) ini += "[P" + std::to_string(i) + "]\n";
  ini += "GroupSection\n";
  for (int i = 1; i <= kMaxGroups + 1; ++i) ini += "[G" + std::to_string(i) + "]\n";
  EXPECT_EQ(Load(ini), 0);
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(config().systemCount, kMaxSystems);
  EXPECT_EQ(config().nameCount, kMaxNames);
  EXPECT_EQ(config().groupCount, kMaxGroups);
  // Slots follow file order. The found and missing names show the limits as 14 systems, 499 people
  // and 29 groups.
  EXPECT_EQ(FindSystemByName(config(), "S14"), 13);
  EXPECT_EQ(FindSystemByName(config(), "S15"), -1);
  EXPECT_EQ(FindNameByName(config(), "P499"), 498);
  EXPECT_EQ(FindNameByName(config(), "P500"), -1);
  EXPECT_EQ(FindGroupByName(config(), "G29"), 28);
  EXPECT_EQ(FindGroupByName(config(), "G30"), -1);
}

// 31 members of 31 characters fill 992 bytes of the list; a member that
// would bring list length + name length to 999 or more is dropped without
// a message, even when no such person exists.
TEST_F(ConfigFixture, MemberListStopsBeforeItsCapacity) {
  std::string ini = "NameSection\n";
  std::vector<std::string> people;
  for (int i = 0; i < 33; ++i) {
    // "Person" (6 characters), 23 x's and a two-digit number from 10 to 42 make 31 characters for
    // each of the 33 names.
    std::string name = "Person" + std::string(23, 'x') + std::to_string(10 + i);  // 31 characters
    people.push_back(name);
    ini += "[" + name + "]\n";
  }
  ini += "GroupSection\n[Big]\n";
  for (const std::string &name : people) ini += "Name = \"" + name + "\"\n";
  ini += "Name = \"Nobody\"\n";                       // 992 + 6 < 999: checked, and unknown
  ini += "Name = \"" + std::string(7, 'y') + "\"\n";  // 992 + 7: dropped silently
  EXPECT_EQ(Load(ini), 0);
  EXPECT_EQ(Log(), Stamped({"Person's name(Nobody) is invalid in group(Big)"}));
  ASSERT_EQ(config().groupCount, 1);
  std::string expected;
  // Only the first 31 fit, each with its comma: 31 × 32 = 992. The 32nd would bring 992 + 31 =
  // 1023, which is 999 or more.
  for (int i = 0; i < 31; ++i) expected += people[i] + ",";
  EXPECT_EQ(expected.size(), 992u);
  EXPECT_EQ(config().groups[0].members, expected);
}

TEST_F(ConfigFixture, ValuesLongerThanTheirFieldsAreCut) {
  // Each 300-character value must be cut to its field size less one byte, for the NUL.
  const std::string x(300, 'x');
  const std::string q = "\"" + x + "\"";
  std::string ini = "HostName = " + q + " LanServerName = " + q + " LogFileName = " + q + "\n" +
                    "[" + x + "]\nBaud = 2400\nPort = " + q + "\nModemInitString = " + q +
                    "\nSystemPhoneNumber = " + q + "\nScriptFileName = " + q +
                    "\nTapPassWord = " + q + "\nNameSection\n[" + x + "]\nPageID = " + q +
                    "\nSystemName = " + q + "\n" + "GroupSection\n[" + x + "]\n";
  EXPECT_EQ(Load(ini), 0);
  const PagingConfig &c = config();
  const GlobalSettings &g = c.global;
  EXPECT_EQ(std::string(g.hostName), x.substr(0, sizeof g.hostName - 1));
  EXPECT_EQ(std::string(g.lanServerName), x.substr(0, sizeof g.lanServerName - 1));
  EXPECT_EQ(std::string(g.logFileName), x.substr(0, sizeof g.logFileName - 1));
  ASSERT_EQ(c.systemCount, 1);
  const SystemEntry &s = c.systems[0];
  EXPECT_EQ(std::string(s.systemName), x.substr(0, sizeof s.systemName - 1));
  EXPECT_EQ(std::string(s.port), x.substr(0, sizeof s.port - 1));
  EXPECT_EQ(s.baud, 2400);  // the field after port is intact
  EXPECT_EQ(std::string(s.modemInitString), x.substr(0, sizeof s.modemInitString - 1));
  EXPECT_EQ(std::string(s.systemPhoneNumber), x.substr(0, sizeof s.systemPhoneNumber - 1));
  EXPECT_EQ(std::string(s.scriptFileName), x.substr(0, sizeof s.scriptFileName - 1));
  // TapPassWord keeps 20 characters, as in the row TapPassWordKeepsTwentyLettersAndDigits.
  EXPECT_EQ(std::string(s.tapPassWord), x.substr(0, 20));
  ASSERT_EQ(c.nameCount, 1);
  const NameEntry &n = c.names[0];
  EXPECT_EQ(std::string(n.name), x.substr(0, sizeof n.name - 1));
  EXPECT_EQ(std::string(n.pageId), x.substr(0, sizeof n.pageId - 1));
  EXPECT_EQ(std::string(n.systemName), x.substr(0, sizeof n.systemName - 1));
  ASSERT_EQ(c.groupCount, 1);
  EXPECT_EQ(std::string(c.groups[0].groupName), x.substr(0, sizeof c.groups[0].groupName - 1));
}

// A token far longer than any buffer is read to its end; the message
// quotes a cut of it and still ends with its line number.
TEST_F(ConfigFixture, HugeTokensAreReadWholeAndReportedCut) {
  const std::string word(100000, 'w');
  std::string ini =
      "[S]\nModemInitString = \"" + std::string(100000, 'm') + "\"\n" + word + "\nBaud = 1200\n";
  EXPECT_EQ(Load(ini), 1);
  // The message quotes the first 511 characters of the 100000-character word.
  EXPECT_EQ(Log(), Stamped({SyntaxError(word.substr(0, 511), 3)}));
  ASSERT_NE(System(config(), "S"), nullptr);
  EXPECT_EQ(std::string(System(config(), "S")->modemInitString), std::string(69, 'm'));
  EXPECT_EQ(System(config(), "S")->baud, 1200);
}

// ---------------------------------------------------------------------------
// Lookups
// ---------------------------------------------------------------------------

TEST_F(ConfigFixture, LookupsIgnoreCaseAndFindTheFirstMatch) {
  ASSERT_EQ(Load("[Numeric]\n[Tap One]\n"
                 "NameSection\n[Ann]\nPageID = \"A100\"\n[Bob]\nPageID = \"a100\"\n[Cy]\nPageID = "
                 "\"300\"\n"
                 "GroupSection\n[Team]\n[TEAM]\n"),
            0);
  const PagingConfig &c = config();
  // Names match whole, whatever the letter case, so "Tap" finds nothing, although "Tap One" begins
  // with it.
  EXPECT_EQ(FindSystemByName(c, "numeric"), 0);
  EXPECT_EQ(FindSystemByName(c, "TAP ONE"), 1);
  EXPECT_EQ(FindSystemByName(c, "Tap"), -1);
  EXPECT_EQ(FindNameByName(c, "BOB"), 1);
  EXPECT_EQ(FindNameByName(c, "Bo"), -1);
  EXPECT_EQ(FindNameByPageId(c, "a100"), 0);  // Ann's comes first
  EXPECT_EQ(FindNameByPageId(c, "300"), 2);
  EXPECT_EQ(FindGroupByName(c, "team"), 0);
  // PageIdOfName gives the person's PageID text, or nullptr when no such person exists.
  EXPECT_STREQ(PageIdOfName(c, "cy"), "300");
  EXPECT_EQ(PageIdOfName(c, "Dee"), nullptr);
  EXPECT_EQ(FindNameByName(c, ""), -1);  // an empty name matches no unused slot

  // A null name gives -1 or nullptr, just like an unknown name.
  EXPECT_EQ(FindSystemByName(c, nullptr), -1);
  EXPECT_EQ(FindNameByName(c, nullptr), -1);
  EXPECT_EQ(FindNameByPageId(c, nullptr), -1);
  EXPECT_EQ(FindGroupByName(c, nullptr), -1);
  EXPECT_EQ(PageIdOfName(c, nullptr), nullptr);
}

TEST_F(ConfigFixture, DirectoryRulesResolveThePersonItsSystemAndItsLimit) {
  ASSERT_EQ(Load("[Numeric] MaxMessageLength = 80\n[Tap1] MaxMessageLength = 100\n"
                 "NameSection\n"
                 "[Ann] PageID = \"111\" PagerType = Numeric SystemName = \"Tap1\"\n"
                 "[Bob] PageID = \"222\" PagerType = Alphanumeric SystemName = \"Tap1\"\n"
                 "[Cy] PageID = \"Bob\"\n"),
            0);
  const PagingConfig &c = config();
  // The person a page is for: by name first, then by PageID.
  EXPECT_EQ(FindPerson(c, "bob", "111"), 1);
  // No person is called Nobody, so PageID 111 finds Ann at slot 0.
  EXPECT_EQ(FindPerson(c, "Nobody", "111"), 0);
  EXPECT_EQ(FindPerson(c, "Nobody", "none"), -1);
  // With neither a name nor a PageID, no person is found.
  EXPECT_EQ(FindPerson(c, nullptr, nullptr), -1);
  // A numeric pager goes through "Numeric" whatever its own SystemName.
  EXPECT_EQ(SystemOfPerson(c, 0), 0);
  EXPECT_EQ(SystemOfPerson(c, 1), 1);
  // An index of -1, as FindPerson returns for no match, gives -1 again.
  EXPECT_EQ(SystemOfPerson(c, -1), -1);
  // Ann is numeric, so her limit is Numeric's 80, although she names Tap1. 222 is Bob's PageID on
  // Tap1, limit 100. An unknown person gives 0.
  EXPECT_EQ(MessageLimitOf(c, "ann"), 80);
  EXPECT_EQ(MessageLimitOf(c, "222"), 100);
  EXPECT_EQ(MessageLimitOf(c, "Bob"), 100);  // a name wins over Cy's PageID "Bob"
  EXPECT_EQ(MessageLimitOf(c, "nobody"), 0);
}

TEST(GroupMemberTest, WalksTheListSkippingEmptyNamesUpToTheFieldEnd) {
  struct Row {
    const char *members;
    std::vector<std::string> expected;
  } rows[] = {
      {"Ann,Bob,", {"Ann", "Bob"}},
      {",,Ann,,Bob", {"Ann", "Bob"}},  // no comma after the last one
      {"", {}},
      {",", {}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.members);
    GroupEntry group{};
    std::strcpy(group.members, row.members);
    std::vector<std::string> got;
    char member[kMemberListCapacity + 1];
    size_t cursor = 0;
    while (NextGroupMember(group, &cursor, member, sizeof member) == 0) got.push_back(member);
    EXPECT_EQ(got, row.expected);
  }
  // A list filling its whole field without a NUL ends at the field's end;
  // a member longer than the buffer is cut to it.
  GroupEntry full{};
  // The field is filled with no NUL anywhere, so only the field's size can end the walk.
  std::memset(full.members, 'x', sizeof full.members);
  full.members[3] = ',';
  char small[8];
  size_t cursor = 0;
  ASSERT_EQ(NextGroupMember(full, &cursor, small, sizeof small), 0);
  EXPECT_STREQ(small, "xxx");
  ASSERT_EQ(NextGroupMember(full, &cursor, small, sizeof small), 0);
  // The rest of the field is one member, cut to 7 characters plus the NUL in the 8-byte buffer.
  EXPECT_STREQ(small, "xxxxxxx");
  // The cursor rests at the field's end, so the next call finds no member.
  EXPECT_EQ(cursor, kMemberListCapacity);
  EXPECT_EQ(NextGroupMember(full, &cursor, small, sizeof small), 1);
}

// ---------------------------------------------------------------------------
// The example configuration and garbage input
// ---------------------------------------------------------------------------

TEST_F(ConfigFixture, ExampleConfigurationLoadsCleanly) {
  // The example file is read from the source folder named by the build, rather than from the
  // scratch folder.
  EXPECT_EQ(LoadFile(VIREO_SOURCE_DIR "/examples/page.ini"), 0);
  // An empty console means the example raised no message of any kind.
  EXPECT_EQ(console_, "");
  const PagingConfig &c = config();
  EXPECT_EQ(c.systemCount, 5);
  ASSERT_NE(System(c, "Numeric"), nullptr);
  const SystemEntry *tap = System(c, "Metro Paging");
  ASSERT_NE(tap, nullptr);
  EXPECT_EQ(tap->systemType, SystemType::Tap);
  EXPECT_STREQ(tap->port, "/tmp/vireo-modemsim");
  EXPECT_EQ(tap->baud, 1200);
  EXPECT_EQ(tap->parity, 'E');
  EXPECT_EQ(tap->dataBits, 7);
  EXPECT_EQ(tap->stopBits, StopBits::One);
  EXPECT_STREQ(tap->tapPassWord, "000000");
  ASSERT_NE(System(c, "Euro Call"), nullptr);
  EXPECT_EQ(System(c, "Euro Call")->systemType, SystemType::UCP);
  EXPECT_EQ(System(c, "Euro Call")->maxMessageLength, 160);
  ASSERT_NE(System(c, "Metro Manual"), nullptr);
  EXPECT_EQ(System(c, "Metro Manual")->systemType, SystemType::TapM);
  ASSERT_NE(System(c, "Night Desk"), nullptr);
  EXPECT_EQ(System(c, "Night Desk")->systemType, SystemType::Script);
  EXPECT_STREQ(System(c, "Night Desk")->scriptFileName, "page.scr");

  EXPECT_EQ(c.nameCount, 7);
  EXPECT_STREQ(PageIdOfName(c, "Bill"), "5551234");
  EXPECT_EQ(Person(c, "Bill")->pagerType, PagerType::Numeric);
  EXPECT_EQ(Person(c, "Ann")->pagerType, PagerType::Alphanumeric);
  EXPECT_STREQ(Person(c, "Ann")->systemName, "Metro Paging");

  EXPECT_EQ(c.groupCount, 2);
  int sales = FindGroupByName(c, "Sales Staff");
  ASSERT_GE(sales, 0);
  EXPECT_STREQ(c.groups[sales].members, "Ann,Bob,");

  EXPECT_STREQ(c.global.hostName, "localhost");
  EXPECT_EQ(c.global.tcpPort, 444);
  EXPECT_STREQ(c.global.lanServerName, "");
  EXPECT_EQ(c.global.mapCodePage, CodePage::CP437);
}

// True when a NUL lies within capacity bytes, so the field can be read as a C string without
// running past its end.
bool Terminated(const char *field, size_t capacity) {
  return std::memchr(field, '\0', capacity) != nullptr;
}

// Pseudo-random files built from the grammar's pieces and raw bytes
// (fixed seed): every load returns, and every table stays within bounds.
TEST_F(ConfigFixture, GarbageFilesNeverBreakTheTables) {
  // Brackets, quotes, separators, line ends, numbers, section words, every key, some keyword
  // values and whole entries, so that random mixes reach most of the grammar.
  const char *pieces[] = {"[",
                          "]",
                          "\"",
                          "'",
                          "=",
                          ";",
                          " ; ",
                          "\n",
                          "\r",
                          "\r\n",
                          "\t",
                          " ",
                          "+",
                          ",",
                          "*",
                          ":",
                          "-",
                          "1.5",
                          "12:30",
                          "9600",
                          "-42",
                          "99999999999999999999",
                          "PagerSystemsSection",
                          "NameSection",
                          "GroupSection",
                          "GlobalSection",
                          "Port",
                          "Baud",
                          "Parity",
                          "DataBits",
                          "StopBits",
                          "ModemInitString",
                          "SystemPhoneNumber",
                          "SystemType",
                          "ScriptFileName",
                          "MaxMessageLength",
                          "TapPassWord",
                          "PageID",
                          "PagerType",
                          "SystemName",
                          "Name",
                          "HostName",
                          "LanServerName",
                          "TcpPort",
                          "MapCodePage",
                          "Even",
                          "Mark",
                          "Tap",
                          "UCP",
                          "Alphanumeric",
                          "CP850",
                          "[Ann]",
                          "[S]",
                          "\"Ann\"",
                          "\"S\"",
                          "Name = \"Ann\"\n"};
  // The fixed seed builds the same 300 files on every run, so the file number in the trace
  // reproduces a failure.
  std::mt19937 random(20240229u);
  for (int file = 0; file < 300; ++file) {
    std::string ini;
    // Up to 399 picks per file.
    size_t length = random() % 400;
    for (size_t i = 0; i < length; ++i) {
      uint32_t pick = random();
      // About one pick in eight adds a raw byte. About one in 97 adds a run of up to 2999 copies
      // of one letter, longer than any buffer. The rest add a grammar piece.
      if (pick % 8 == 0) {
        ini += static_cast<char>(random() & 0xFF);
      } else if (pick % 97 == 1) {
        ini += std::string(random() % 3000, static_cast<char>('a' + random() % 26));
      } else {
        ini += pieces[random() % (sizeof pieces / sizeof pieces[0])];
      }
    }
    SCOPED_TRACE(file);
    int result = Load(ini);
    // A garbage file may only give 0 or 1.
    EXPECT_TRUE(result == 0 || result == 1);
    const PagingConfig &c = config();
    // Counts must stay within the tables' limits before any entry is indexed.
    ASSERT_TRUE(c.systemCount >= 0 && c.systemCount <= kMaxSystems);
    ASSERT_TRUE(c.nameCount >= 0 && c.nameCount <= kMaxNames);
    ASSERT_TRUE(c.groupCount >= 0 && c.groupCount <= kMaxGroups);
    for (int i = 0; i < c.systemCount; ++i) {
      const SystemEntry &s = c.systems[i];
      // The name, port and password fields of each system must end within their fields, and its
      // message length must stay clamped.
      EXPECT_TRUE(Terminated(s.systemName, sizeof s.systemName) &&
                  Terminated(s.port, sizeof s.port) &&
                  Terminated(s.tapPassWord, sizeof s.tapPassWord));
      EXPECT_TRUE(s.maxMessageLength >= kMinMaxMessageLength &&
                  s.maxMessageLength <= kMaxMaxMessageLength);
    }
    for (int i = 0; i < c.groupCount; ++i) {
      // Each member list stays below the 999-byte bound shown in MemberListStopsBeforeItsCapacity.
      EXPECT_LT(std::strlen(c.groups[i].members), 999u);
    }
    if (file % 50 == 49) *config_ = PagingConfig{};  // let the tables fill and empty again
  }
  // The console text of 300 loads is dropped, since only the tables are under test here.
  console_.clear();
}

}  // namespace
