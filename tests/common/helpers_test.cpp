// Tests of the low-level helpers: the little-endian codec, bounded
// decimal numbers, text-mode file reading and the owned descriptor.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "common/bytes.h"
#include "common/number.h"
#include "common/textfile.h"
#include "common/unique_fd.h"
#include "tests/support/scratch.h"

TEST(BytesTest, RoundTripAndByteOrder) {
  uint8_t b[6] = {};
  PutLe16(b, 0x1234);
  PutLe32(b + 2, 0xA1B2C3D4u);
  const uint8_t want[6] = {0x34, 0x12, 0xD4, 0xC3, 0xB2, 0xA1};
  EXPECT_EQ(0, std::memcmp(b, want, 6));
  EXPECT_EQ(GetLe16(b), 0x1234);
  EXPECT_EQ(GetLe32(b + 2), 0xA1B2C3D4u);
  // A field cut off by the end of the record reads as 0.
  EXPECT_EQ(GetLe32At(b, 6, 2), 0xA1B2C3D4u);
  EXPECT_EQ(GetLe32At(b, 5, 2), 0u);
  EXPECT_EQ(GetLe16At(b, 6, 5), 0u);
}

TEST(NumberTest, WholeTextWithBounds) {
  struct Row {
    const char *text;
    long low, high;
    int result;
    long value;
  } rows[] = {
      {"42", 0, 100, 0, 42},
      {"-5", -10, 10, 0, -5},
      {"+7", 0, 10, 0, 7},
      {"101", 0, 100, 1, 0},
      {"-1", 0, 100, 1, 0},
      {"", 0, 100, 1, 0},
      {"12a", 0, 100, 1, 0},
      {" 12", 0, 100, 1, 0},
      {"-", -5, 5, 1, 0},
      {"99999999999999999999999", LONG_MIN, LONG_MAX, 1, 0},
      {"-9223372036854775808", LONG_MIN, LONG_MAX, 0, LONG_MIN},
      {"-0", 0, 5, 0, 0},
  };
  for (const Row &row : rows) {
    long value = 0;
    EXPECT_EQ(ParseDecimal(row.text, row.low, row.high, &value), row.result) << row.text;
    if (row.result == 0) {
      EXPECT_EQ(value, row.value) << row.text;
    }
  }
}

TEST(NumberTest, LeadingNumberAndAtolLikeReading) {
  const char *text = "123 rest";
  long value = 0;
  EXPECT_EQ(ParseLeadingDecimal(&text, 0, 1000, &value), 0);
  EXPECT_EQ(value, 123);
  EXPECT_STREQ(text, " rest");
  EXPECT_EQ(ParseLeadingDecimal(&text, 0, 1000, &value), 1);  // a blank is no digit

  EXPECT_EQ(LeadingDecimalOr0("  42abc", 0, 100), 42);
  EXPECT_EQ(LeadingDecimalOr0("word", 0, 100), 0);
  EXPECT_EQ(LeadingDecimalOr0("99999999999999999999", 0, 65535), 65535);
  EXPECT_EQ(LeadingDecimalOr0("-99999999999999999999", -3, 3), -3);
}

TEST(TextFileTest, CrLfReadsAsLfAndLinesSplitAtCapacity) {
  ScratchDir dir;
  dir.Write("t.txt", "ab\r\ncd\r\r\nlong-line-here\nlast");
  std::string path = dir.File("t.txt");
  TextReader reader;
  ASSERT_EQ(reader.Open(path.c_str()), 0);
  char line[8];
  EXPECT_EQ(reader.ReadLine(line, sizeof line), 3u);
  EXPECT_STREQ(line, "ab\n");
  EXPECT_EQ(reader.ReadLine(line, sizeof line), 4u);
  EXPECT_STREQ(line, "cd\r\n");  // only the CR before the LF goes
  EXPECT_EQ(reader.ReadLine(line, sizeof line), 7u);
  EXPECT_STREQ(line, "long-li");
  EXPECT_EQ(reader.ReadLine(line, sizeof line), 7u);
  EXPECT_STREQ(line, "ne-here");
  EXPECT_EQ(reader.ReadLine(line, sizeof line), 1u);
  EXPECT_FALSE(reader.AtEnd());
  EXPECT_EQ(reader.ReadLine(line, sizeof line), 4u);
  EXPECT_STREQ(line, "last");
  EXPECT_TRUE(reader.AtEnd());
  EXPECT_EQ(reader.ReadLine(line, sizeof line), 0u);

  char whole[10];
  size_t length = 0;
  EXPECT_EQ(ReadTextFile(path.c_str(), whole, sizeof whole, &length), 0);
  EXPECT_EQ(length, 9u);
  EXPECT_STREQ(whole, "ab\ncd\r\nlo");
  EXPECT_NE(ReadTextFile(dir.Path().c_str(), whole, sizeof whole, &length), 0);  // a folder
  EXPECT_NE(ReadTextFile((dir.Path() + "/missing").c_str(), whole, sizeof whole, &length), 0);
}

TEST(UniqueFdTest, ClosesOnceAndMoves) {
  int raw = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    UniqueFd a(raw);
    UniqueFd b(std::move(a));
    EXPECT_FALSE(a.Valid());
    EXPECT_EQ(b.Get(), raw);
  }
  EXPECT_EQ(fcntl(raw, F_GETFD), -1);  // closed when b went
}

TEST(NumberTest, StrtolLikeLeadingNumberAndDigitsOnly) {
  // ParseLeadingDecimalAfterSpace reads as strtol does (white space, sign,
  // digits) but fails instead of saturating.
  struct Row {
    const char *text;
    int result;
    long value;
    const char *rest;  // what is left after a success
  } rows[] = {
      {"12-31", 0, 12, "-31"}, {" \t+7:", 0, 7, ":"},
      {"-0", 0, 0, ""},        {"- 5", 1, 0, nullptr},
      {"", 1, 0, nullptr},     {"256", 1, 0, nullptr},
      {"x1", 1, 0, nullptr},   {"99999999999999999999", 1, 0, nullptr},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.text);
    const char *p = row.text;
    long value = -1;
    ASSERT_EQ(ParseLeadingDecimalAfterSpace(&p, 0, 255, &value), row.result);
    if (row.result == 0) {
      EXPECT_EQ(value, row.value);
      EXPECT_STREQ(p, row.rest);
    } else {
      EXPECT_EQ(p, row.text);  // nothing consumed on failure
      EXPECT_EQ(value, -1);
    }
  }
  // Ports and counts: digits only, no sign, no blanks.
  long port = 0;
  EXPECT_EQ(ParseDigits("7170", 4, 1, 65535, &port), 0);
  EXPECT_EQ(port, 7170);
  for (const char *bad : {"+80", "-0", " 80", "65536", "0", ""}) {
    EXPECT_EQ(ParseDigits(bad, std::strlen(bad), 1, 65535, &port), 1) << bad;
  }
}

TEST(TextFileTest, SizeSeekAndAFolderRefused) {
  ScratchDir dir;
  dir.Write("log.txt", "ab\r\ncd\r\n");
  TextReader reader;
  ASSERT_EQ(reader.Open(dir.File("log.txt").c_str()), 0);
  EXPECT_EQ(reader.Size(), 8);
  EXPECT_EQ(reader.GetChar(), 'a');  // Size keeps the read position
  ASSERT_EQ(reader.Seek(3), 0);      // between CR and LF: a lone LF
  EXPECT_EQ(reader.GetChar(), '\n');
  ASSERT_EQ(reader.Seek(2), 0);  // at the CR: CR LF reads as LF
  EXPECT_EQ(reader.GetChar(), '\n');
  EXPECT_EQ(reader.GetChar(), 'c');
  EXPECT_FALSE(reader.Failed());
  EXPECT_EQ(reader.Seek(-1), EINVAL);
  TextReader folder;
  EXPECT_EQ(folder.Open(dir.Path().c_str()), EISDIR);
  EXPECT_EQ(folder.Size(), -1);
}
