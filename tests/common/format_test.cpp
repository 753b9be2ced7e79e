// Tests of the formatter, the %t timestamps, the log file, the hex dump
// and the field splitter.
#include "common/format.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/fake_clock.h"
#include "tests/support/scratch.h"

namespace {

// A fixed local time whose every field differs: Tue 10 Dec 1996
// 14:05:09 (TZ=UTC under ctest).
time_t KnownLocalTime() {
  // Hour 14 is past noon, so the 12-hour forms must show 02 PM rather than 14, and a swapped day,
  // month or year shows up in every form.
  return LocalTimeOf(1996, 12, 10, 14, 5, 9);
}

// Lets the table rows compare whole std::string results. Output is cut to kMessageLineCapacity - 1
// characters, so every expected text here must fit within that.
std::string Format(const char *format, ...) {
  char buffer[kMessageLineCapacity];
  va_list args;
  va_start(args, format);
  FormatTextV(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

// Restores the default log file name when a test ends.
struct ScopedLogName {
  explicit ScopedLogName(const std::string &name) { SetLogFileName(name.c_str()); }
  ~ScopedLogName() { SetLogFileName(nullptr); }
};

// ---------------------------------------------------------------------------
// Formatter

TEST(FormatTextTest, TimestampWidthsPickTheirForms) {
  FakeClock clock(KnownLocalTime());
  ScopedClock use(&clock);
  // Widths 1 to 6 each pick their own form. Widths 7, 9, 00 and 123 all fall back to the form with
  // no width, "MM-DD-YY HH:MM".
  struct Row {
    const char *format;
    const char *expected;
  } rows[] = {
      {"%t", "12-10-96 14:05"},   {"%1t", "12-10-96 02:05 PM"}, {"%2t", "14:05:09"},
      {"%3t", "02:05:09 PM"},     {"%4t", "12-10-96"},          {"%5t", "10-Dec-1996 14:05:09"},
      {"%6t", "12/10 14:05"},     {"%7t", "12-10-96 14:05"},    {"%9t", "12-10-96 14:05"},
      {"%00t", "12-10-96 14:05"}, {"%123t", "12-10-96 14:05"},
  };
  for (const Row &row : rows) {
    EXPECT_EQ(Format(row.format), row.expected) << row.format;
  }
}

// Hour 0 must read 12 AM and hour 12 must read 12 PM, so the 12-hour conversion cannot simply be
// hour % 12 or hour - 12.
TEST(FormatTextTest, TimestampHoursAroundMidnightAndNoon) {
  struct Row {
    int hour;
    const char *width1;
    const char *width3;
  } rows[] = {
      {0, "01-02-05 12:07 AM", "12:07:08 AM"},
      {11, "01-02-05 11:07 AM", "11:07:08 AM"},
      {12, "01-02-05 12:07 PM", "12:07:08 PM"},
      {23, "01-02-05 11:07 PM", "11:07:08 PM"},
  };
  for (const Row &row : rows) {
    FakeClock clock(LocalTimeOf(2005, 1, 2, row.hour, 7, 8));
    ScopedClock use(&clock);
    EXPECT_EQ(Format("%1t"), row.width1) << row.hour;
    EXPECT_EQ(Format("%3t"), row.width3) << row.hour;
  }
}

TEST(FormatTextTest, MonthAbbreviationsAreEnglish) {
  const char *names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int month = 1; month <= 12; ++month) {
    // Day 28 exists in every month, February included, so each LocalTimeOf call names a real date.
    FakeClock clock(LocalTimeOf(2024, month, 28, 9, 0, 0));
    ScopedClock use(&clock);
    EXPECT_EQ(Format("%5t"), std::string("28-") + names[month - 1] + "-2024 09:00:00");
  }
}

TEST(FormatTextTest, MessageLineOfTheLog) {
  FakeClock clock(KnownLocalTime());
  ScopedClock use(&clock);
  EXPECT_EQ(Format("%t Paged: %s\n", "1234"), "12-10-96 14:05 Paged: 1234\n");
  EXPECT_EQ(Format("%t %s\n", "Page server started successfully"),
            "12-10-96 14:05 Page server started successfully\n");
}

// For numbers the width is also a maximum: only the last digits are kept, so "%2d" of 1996 gives
// "96" and "%2d" of -123 gives "23", losing the sign. Zero padding goes before the minus ("00-5").
// Widths of 20 and above are ignored. %x prints upper case, %u of -1 shows the 32-bit unsigned
// value, and the capital letters D, O and U act as their small forms.
TEST(FormatTextTest, Numbers) {
  struct Row {
    const char *format;
    int value;
    const char *expected;
  } rows[] = {
      {"%d", 0, "0"},
      {"%d", 42, "42"},
      {"%D", -42, "-42"},
      {"%05d", 42, "00042"},
      {"%5d", 42, "   42"},
      {"%2d", 1996, "96"},
      {"%1d", 1996, "6"},
      {"%04d", -5, "00-5"},
      {"%4d", -5, "  -5"},
      {"%2d", -123, "23"},
      {"%3d", -12, "-12"},
      {"%d", INT_MIN, "-2147483648"},
      {"%d", INT_MAX, "2147483647"},
      {"%19d", 7, "                  7"},
      {"%20d", 7, "7"},
      {"%25d", -7, "-7"},
      {"%0d", 7, "7"},
      {"%X", 255, "FF"},
      {"%x", 255, "FF"},
      {"%04x", 0xab, "00AB"},
      {"%x", -1, "FFFFFFFF"},
      {"%o", 8, "10"},
      {"%O", 0777, "777"},
      {"%u", -1, "4294967295"},
      {"%U", 5, "5"},
      {"%3u", 12345, "345"},
  };
  for (const Row &row : rows) {
    EXPECT_EQ(Format(row.format, row.value), row.expected) << row.format << " " << row.value;
  }
}

TEST(FormatTextTest, LongDecimalTakesALong) {
  // The following %d still reads 5, so %ld takes exactly one long from the list and leaves it
  // aligned for the next argument.
  EXPECT_EQ(Format("%ld|%d", 123456789012L, 5), "123456789012|5");
  EXPECT_EQ(Format("%ld", LONG_MIN), "-9223372036854775808");
  EXPECT_EQ(Format("%ld", LONG_MAX), "9223372036854775807");
  EXPECT_EQ(Format("%05ld", -3L), "000-3");
  EXPECT_EQ(Format("rc:%ld", 109L), "rc:109");
}

TEST(FormatTextTest, UnrecognisedConversionsTakeNoArgument) {
  // Each format is followed by the one argument 7 (then "x" for a %s):
  // where the odd conversion took an argument, the tail would be wrong.
  struct Row {
    const char *format;
    const char *expected;
  } rows[] = {
      {"%lu %d", "u 7"}, {"%5lu%d", "u7"},     {"%-10s%d", "10s7"},
      {"%f%d", "7"},     {"%5.5d|%d", "5d|7"}, {"%.%d", "7"},
      {"%l%d", "%d"},    {"a%%b%d", "a%b7"},   {"%5%%d", "%7"},
  };
  // Traces: "%lu" prints only the u; "%-10s" prints "10s"; "%5.5d" consumes "%5." and prints "5d";
  // "%l%d" prints "%d" and takes no argument; "%5%" prints one '%'. In each case the later %d
  // still gets 7.
  for (const Row &row : rows) {
    EXPECT_EQ(Format(row.format, 7, "x"), row.expected) << row.format;
  }
}

TEST(FormatTextTest, TrailingPercentEndsTheOutput) {
  struct Row {
    const char *format;
    const char *expected;
  } rows[] = {
      {"abc%", "abc"}, {"abc%12", "abc"}, {"abc%0", "abc"}, {"abc%l", "abc"}, {"%", ""},
  };
  for (const Row &row : rows) {
    // An unfinished conversion at the end, even with width digits or an l, is dropped and the text
    // ends there.
    EXPECT_EQ(Format(row.format, 1), row.expected) << row.format;
  }
}

// Unlike numbers, a string is padded on the right to its width and never cut. A zero flag still
// pads with blanks. A '%' inside the argument is copied as it is, not formatted.
TEST(FormatTextTest, StringsPadButAreNeverCut) {
  struct Row {
    const char *format;
    const char *value;
    const char *expected;
  } rows[] = {
      {"[%s]", "abc", "[abc]"},
      {"[%8s]", "abc", "[abc     ]"},
      {"[%2s]", "abcdef", "[abcdef]"},
      {"[%08s]", "ab", "[ab      ]"},
      {"[%3s]", "", "[   ]"},
      {"[%s]", nullptr, "[(null)]"},
      {"[%s]", "100% sure", "[100% sure]"},
  };
  for (const Row &row : rows) {
    EXPECT_EQ(Format(row.format, row.value), row.expected) << row.format;
  }
}

TEST(FormatTextTest, Characters) {
  // 27 is passed as an int and comes out as the single byte 0x1B.
  EXPECT_EQ(Format("%cPG1%s\r", 27, "pw"), "\x1bPG1pw\r");
  EXPECT_EQ(Format("%c%c", 'o', 'k'), "ok");
}

TEST(FormatTextTest, NullFormatGivesEmptyText) {
  char buffer[8];
  // Filling with 'x' first proves that a NUL really was written at buffer[0].
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(FormatText(buffer, sizeof buffer, nullptr), 0);
  EXPECT_STREQ(buffer, "");
}

// Capacities from 0 upward never let anything past the end, and the text
// is always the expected one cut to capacity - 1.
TEST(FormatTextTest, CapacityIsNeverPassed) {
  FakeClock clock(KnownLocalTime());
  ScopedClock use(&clock);
  struct Row {
    const char *format;
    const char *expected;  // full expansion with the arguments below
  } rows[] = {
      {"%t Paged: %s\n", "12-10-96 14:05 Paged: abcdef\n"},
      {"%5t|%s", "10-Dec-1996 14:05:09|abcdef"},
      {"%12s|", "abcdef      |"},
      {"%019s", "abcdef             "},
  };
  constexpr size_t kGuard = 16;
  for (const Row &row : rows) {
    const std::string full = row.expected;
    // Capacity runs from 0 to two past the full length, covering the cut, exact-fit and spare-room
    // cases. With "%12s|" and capacity 5, the text is "abcd" plus NUL.
    for (size_t capacity = 0; capacity <= full.size() + 2; ++capacity) {
      char buffer[128];
      std::memset(buffer, '#', sizeof buffer);
      // Each format has one %s, which takes "abcdef"; %t reads the clock, not an argument.
      FormatText(buffer, capacity, row.format, "abcdef");
      for (size_t i = capacity; i < capacity + kGuard; ++i) {
        ASSERT_EQ(buffer[i], '#') << row.format << " capacity " << capacity << " byte " << i;
      }
      // Capacity 0 writes nothing, not even a NUL, so only the guard bytes are checked.
      if (capacity == 0) continue;
      EXPECT_EQ(std::string(buffer), full.substr(0, capacity - 1))
          << row.format << " capacity " << capacity;
    }
  }
}

TEST(FormatTextTest, NumberAtTheEdgeOfTheBuffer) {
  char buffer[6];
  std::memset(buffer, '#', sizeof buffer);
  // "00042" is cut to capacity 4: three characters "000", then the NUL at buffer[3].
  FormatText(buffer, 4, "%05d", 42);
  EXPECT_STREQ(buffer, "000");
  EXPECT_EQ(buffer[4], '#');
  EXPECT_EQ(buffer[5], '#');
}

TEST(FormatTextTest, HugeWidthIsCutByTheBuffer) {
  char buffer[32];
  std::memset(buffer, '#', sizeof buffer);
  // The width digits are too large for any integer. The string still pads until the 16-byte buffer
  // is full: "ab", 13 blanks and the NUL.
  FormatText(buffer, 16, "%99999999999999999999s|%d", "ab", 1);
  EXPECT_EQ(std::string(buffer), "ab" + std::string(13, ' '));
  EXPECT_EQ(buffer[16], '#');
  // An overlong width on a number behaves like any width of 20 or more: the width is ignored.
  EXPECT_EQ(Format("%99999999999999999999d", 12), "12");
}

// ---------------------------------------------------------------------------
// Log file

TEST(WriteLogTest, AppendsTextUnchanged) {
  ScratchDir dir;
  ScopedLogName name(dir.File("log.txt"));
  // WriteLog copies its text as it is: "%s" is not expanded, and an empty text still returns 0 and
  // adds nothing.
  EXPECT_EQ(WriteLog("first 100%s line\n"), 0);
  EXPECT_EQ(WriteLog(""), 0);
  EXPECT_EQ(WriteLog("second"), 0);
  EXPECT_EQ(dir.Read("log.txt"), "first 100%s line\nsecond");
}

TEST(WriteLogTest, DefaultNameIsLogTxtInTheCurrentFolder) {
  ScratchDir dir;
  ScopedCwd cwd(dir.Path());
  // An empty name selects the default, which is resolved against the current directory set by
  // ScopedCwd.
  SetLogFileName("");
  char name[kLogFileNameCapacity];
  GetLogFileName(name, sizeof name);
  EXPECT_STREQ(name, "log.txt");
  EXPECT_EQ(WriteLog("x\n"), 0);
  EXPECT_EQ(dir.Read("log.txt"), "x\n");
}

TEST(WriteLogTest, NameIsCutToItsCapacity) {
  // The stored name holds at most kLogFileNameCapacity - 1 characters. GetLogFileName cuts it
  // again to the caller's buffer, so a 4-byte buffer gets "nnn".
  ScopedLogName name(std::string(400, 'n'));
  char got[kLogFileNameCapacity + 8];
  GetLogFileName(got, sizeof got);
  EXPECT_EQ(std::strlen(got), kLogFileNameCapacity - 1);
  char small[4];
  GetLogFileName(small, sizeof small);
  EXPECT_STREQ(small, "nnn");
}

TEST(WriteLogTest, FailuresReturnOne) {
  EXPECT_EQ(WriteLog(nullptr), 1);
  ScopedLogName name("/nonexistent-vireo-dir/log.txt");
  EXPECT_EQ(WriteLog("lost\n"), 1);
}

TEST(WriteLogTest, ShowAndLogWritesTheSameTextToConsoleAndLog) {
  FakeClock clock(KnownLocalTime());
  ScopedClock use(&clock);
  ScratchDir dir;
  ScopedLogName name(dir.File("log.txt"));
  testing::internal::CaptureStdout();
  // The argument's "50% " is printed literally. The console text and the log text must be
  // identical.
  int shown = ShowAndLog("%t Queued: Will page %s now\n", "50% off");
  std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(shown, 0);
  EXPECT_EQ(console, "12-10-96 14:05 Queued: Will page 50% off now\n");
  EXPECT_EQ(dir.Read("log.txt"), console);

  testing::internal::CaptureStdout();
  // LogOnly appends to the same file and prints nothing.
  EXPECT_EQ(LogOnly("%t Bad name %s\n", "Zed"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(dir.Read("log.txt"), console + "12-10-96 14:05 Bad name Zed\n");
}

TEST(WriteLogTest, ShowAndLogStillShowsWhenTheLogCannotBeWritten) {
  ScopedLogName name("/nonexistent-vireo-dir/log.txt");
  testing::internal::CaptureStdout();
  // The console line appears even though the log write fails, and the result 1 reports only that
  // log failure.
  int result = ShowAndLog("shown %d\n", 3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "shown 3\n");
  EXPECT_EQ(result, 1);
}

// Several threads in this process and several child processes append to
// one log at once; every line must arrive whole.
TEST(WriteLogConcurrentTest, LinesFromThreadsAndProcessesLandWhole) {
  ScratchDir dir;
  ScopedLogName name(dir.File("log.txt"));
  constexpr int kThreads = 4;
  constexpr int kProcesses = 3;
  constexpr int kLines = 300;
  // Long lines make a torn write likely to show if the lock were missing.
  const std::string filler(700, '.');

  // Returns the number of failed appends, since each failed WriteLog adds 1.
  auto writeLines = [&](const std::string &who) {
    int failures = 0;
    for (int i = 0; i < kLines; ++i) {
      std::string line = who + " " + std::to_string(i) + " " + filler + " end\n";
      failures += WriteLog(line.c_str());
    }
    return failures;
  };

  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    // Flushing before fork stops text still buffered in the parent from being written a second
    // time by the child.
    std::fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failures = writeLines("proc" + std::to_string(p));
      // _exit leaves without running the child's copied stdio flushes and destructors. The status,
      // 0 or 1, tells the parent whether all appends succeeded.
      _exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value so that each thread keeps its own index after the loop moves on.
    threads.emplace_back([&, t] { failures[t] = writeLines("thread" + std::to_string(t)); });
  }
  for (std::thread &thread : threads) thread.join();
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int f : failures) EXPECT_EQ(f, 0);

  std::istringstream in(dir.Read("log.txt"));
  std::set<std::string> seen;
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    ++count;
    std::istringstream fields(line);
    std::string who, index, dots, end, extra;
    fields >> who >> index >> dots >> end;
    // A whole line splits into exactly four blank-separated fields ending in "end". Any
    // interleaving of two writes breaks the dots field or adds a fifth field.
    ASSERT_TRUE(dots == filler && end == "end" && !(fields >> extra)) << "torn line: " << line;
    EXPECT_TRUE(seen.insert(who + " " + index).second) << "duplicate: " << who << " " << index;
  }
  // 7 writers × 300 lines = 2100 lines, and with no duplicates this shows that no line was lost.
  EXPECT_EQ(count, (kThreads + kProcesses) * kLines);
}

// ---------------------------------------------------------------------------
// Hex dump

TEST(HexDumpTest, FiveBytesGiveOneLine) {
  const unsigned char data[] = {0x41, 0x42, 0x00, 0xFF, 0x7A};
  char dump[208];
  HexDump(dump, sizeof dump, data, sizeof data);
  std::string expected(79, ' ');
  // Each line is 79 characters with no newline: a 9-character offset "  0000:  ", then three
  // characters per byte. The printable column starts at 60, and 0x00 and 0xFF appear there as
  // blanks.
  expected.replace(0, 23, "  0000:  41 42 00 FF 7A");
  expected.replace(60, 5, "AB  z");
  EXPECT_EQ(std::string(dump), expected);
}

TEST(HexDumpTest, FullLineHasTheDashAndTheOffsets) {
  unsigned char data[40];
  for (size_t i = 0; i < sizeof data; ++i) data[i] = static_cast<unsigned char>(0x30 + i);
  char dump[400];
  HexDump(dump, sizeof dump, data, sizeof data);
  std::string text = dump;
  ASSERT_EQ(text.size(), 3u * 79);
  // 16 bytes make one line. A dash in place of the blank separates bytes 8 and 9. 9 + 47
  // characters are followed by 4 blanks, so the text column starts at 60 and 3 blanks end the
  // line.
  EXPECT_EQ(text.substr(0, 79),
            "  0000:  30 31 32 33 34 35 36 37-38 39 3A 3B 3C 3D 3E 3F"
            "    0123456789:;<=>?   ");
  // Offsets are hexadecimal: the second line starts at byte 16, so its offset reads 0010.
  EXPECT_EQ(text.substr(79, 9), "  0010:  ");
  // A short last line: the dash still follows an eighth byte.
  std::string last(79, ' ');
  last.replace(0, 33, "  0020:  50 51 52 53 54 55 56 57-");
  last.replace(60, 8, "PQRSTUVW");
  EXPECT_EQ(text.substr(158, 79), last);
}

TEST(HexDumpTest, CapacityLimitsTheLines) {
  unsigned char data[100];
  std::memset(data, 'q', sizeof data);
  struct Row {
    size_t capacity;
    size_t lines;
  } rows[] = {
      {0, 0}, {1, 0}, {79, 0}, {80, 0}, {81, 1}, {159, 1}, {160, 2}, {208, 2}, {238, 2}, {239, 3},
  };
  for (const Row &row : rows) {
    char dump[300];
    std::memset(dump, '#', sizeof dump);
    HexDump(dump, row.capacity, data, sizeof data);
    if (row.capacity == 0) {
      EXPECT_EQ(dump[0], '#');
      continue;
    }
    EXPECT_EQ(std::strlen(dump), row.lines * 79) << "capacity " << row.capacity;
    for (size_t i = row.capacity; i < sizeof dump; ++i) {
      ASSERT_EQ(dump[i], '#') << "capacity " << row.capacity;
    }
  }
}

TEST(HexDumpTest, NoDataGivesEmptyText) {
  char dump[208];
  std::memset(dump, '#', sizeof dump);
  // Length 0 gives empty text even though the data pointer is valid.
  HexDump(dump, sizeof dump, "abc", 0);
  EXPECT_STREQ(dump, "");
}

// ---------------------------------------------------------------------------
// Field splitter

std::vector<std::string> SplitAll(const char *input, bool strip) {
  // NextField and StripQuotes take a writable char*, so the literal is copied with its NUL.
  std::vector<char> text(input, input + std::strlen(input) + 1);
  std::vector<std::string> fields;
  // As with strtok, the first call passes the text and later calls pass nullptr to go on from the
  // saved position.
  for (char *f = NextField(text.data()); f != nullptr; f = NextField(nullptr)) {
    fields.push_back(strip ? StripQuotes(f) : f);
  }
  return fields;
}

TEST(NextFieldTest, SplitsAsDesigned) {
  using Fields = std::vector<std::string>;
  // Blanks, commas, '=' and '+' separate fields, and leading tab, CR and LF are skipped, yet a tab
  // inside a field stays. An empty field ends the split, so "a,,b" gives only "a" and ",a" gives
  // nothing. Either quote keeps blanks, commas and the other quote inside one field, with its
  // quotes kept, and an unclosed quote runs to the end.
  struct Row {
    const char *input;
    bool strip;
    Fields expected;
  } rows[] = {
      {"\"Jane Doe\" \"Call home\"", false, {"\"Jane Doe\"", "\"Call home\""}},
      {"\"Jane Doe\" \"Call home\"", true, {"Jane Doe", "Call home"}},
      {"Jane,Call", false, {"Jane", "Call"}},
      {"a,,b", false, {"a"}},
      {"  \t\r\n one two ", false, {"one", "two"}},
      {"k=v+w", false, {"k", "v", "w"}},
      {"'it, is' x", false, {"'it, is'", "x"}},
      {"'say \"hi\"' \"it's\"", false, {"'say \"hi\"'", "\"it's\""}},
      {"\"open quote, to the end", false, {"\"open quote, to the end"}},
      {"a\tb c", false, {"a\tb", "c"}},
      {"", false, {}},
      {"   ", false, {}},
      {",a", false, {}},
  };
  for (const Row &row : rows) {
    EXPECT_EQ(SplitAll(row.input, row.strip), row.expected) << row.input;
  }
}

TEST(NextFieldTest, NullWithoutATextGivesNull) {
  char text[] = "only";
  EXPECT_STREQ(NextField(text), "only");
  // Once the fields are used up, nullptr keeps returning nullptr rather than restarting.
  EXPECT_EQ(NextField(nullptr), nullptr);
  EXPECT_EQ(NextField(nullptr), nullptr);
}

TEST(NextFieldConcurrentTest, EachThreadKeepsItsOwnPosition) {
  auto split = [](const char *input, std::vector<std::string> *out) {
    // 500 rounds let the two threads' calls interleave. Getting the right fields shows the saved
    // position is kept per thread.
    for (int round = 0; round < 500; ++round) {
      *out = SplitAll(input, false);
    }
  };
  std::vector<std::string> a, b;
  std::thread first(split, "a1 a2 a3 a4", &a);
  std::thread second(split, "b1,b2,b3", &b);
  first.join();
  second.join();
  EXPECT_EQ(a, (std::vector<std::string>{"a1", "a2", "a3", "a4"}));
  EXPECT_EQ(b, (std::vector<std::string>{"b1", "b2", "b3"}));
}

TEST(StripQuotesTest, Cases) {
  struct Row {
    const char *input;
    const char *expected;
  } rows[] = {
      {"\"abc\"", "abc"}, {"\"abc", "ab"},  // the last character goes whatever it is
      {"\"\"", ""},       {"\"", "\""},    {"'abc'", "'abc'"}, {"abc", "abc"}, {"", ""},
  };
  for (const Row &row : rows) {
    std::vector<char> text(row.input, row.input + std::strlen(row.input) + 1);
    EXPECT_STREQ(StripQuotes(text.data()), row.expected) << row.input;
  }
  EXPECT_EQ(StripQuotes(nullptr), nullptr);
}

}  // namespace
