// Tests of the UCP frame: the address digits, the hex message with and
// without the code page 850 map, the length field and the checksum.
#include "engine/ucp.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The frame DoUCPPage sends for pageId and message.
std::string FrameFor(const char *pageId, const char *message, bool map) {
  // Builds the frame in the same three steps the paging path takes: keep only the PageID's digits,
  // hex-encode the message (through the code page 850 map when map is set), then wrap both. A 0
  // from either text step means the result fit, while a 1 means it was cut, as
  // DigitsAndHexAreBounded shows.
  char adc[32];
  char amsg[kUcpFrameCapacity];
  EXPECT_EQ(DigitsOnly(adc, sizeof adc, pageId), 0);
  EXPECT_EQ(UcpHexMessage(amsg, sizeof amsg, message, map), 0);
  char frame[kUcpFrameCapacity];
  // BuildUcpFrame returns the frame's length without a terminator, or 0 when the buffer is too
  // small; a 0 yields an empty string here, which then fails the comparison.
  size_t length = BuildUcpFrame(frame, sizeof frame, adc, amsg);
  return std::string(frame, length);
}

std::string Framed(const std::string &text) {
  // The expected strings leave out the STX (0x02) and ETX (0x03) bytes that wrap every frame.
  return "\x02" + text + "\x03";
}

TEST(UcpFrame, FieldsLengthAndChecksum) {
  struct Case {
    const char *what;
    const char *pageId;
    const char *message;
    bool map;
    const char *expected;  // between STX and ETX
  };
  // LEN counts every character between STX and ETX, checksum included: 3 address digits + 4 hex
  // digits + 31 fixed characters = 38. The checksum is the low byte of the sum of the characters
  // up to the last slash; in the first row that sum is 1804, and 1804 mod 256 = 12 gives 0C. The
  // map turns 0x82 into 0x05 and 0x9C into 0x01, hence 0501 against 829C.
  const Case cases[] = {
      {"worked example", "123", "HI", false, "00/00038/O/30/123///1//0139////4849/0C"},
      {"separators dropped from the address", "12-34 5", "HI", false,
       "00/00040/O/30/12345///1//0139////4849/6E"},
      {"CP850 e-acute and pound mapped", "123", "\x82\x9C", true,
       "00/00038/O/30/123///1//0139////0501/F9"},
      {"CP437 leaves them as they are", "123", "\x82\x9C", false,
       "00/00038/O/30/123///1//0139////829C/19"},
      {"empty message", "123", "", false, "00/00034/O/30/123///1//0139/////2F"},
      {"no digits in the PageID", "abc", "", false, "00/00031/O/30////1//0139/////96"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(FrameFor(c.pageId, c.message, c.map), Framed(c.expected)) << c.what;
  }
}

TEST(UcpFrame, LengthFieldCountsALongMessage) {
  // 4000 characters, the longest piece the queue hands over: 8000 hex
  // digits, LEN 3 + 8000 + 31.
  std::string message(4000, 'A');
  std::string frame = FrameFor("123", message.c_str(), false);
  ASSERT_GT(frame.size(), 20u);
  // LEN is zero-padded to five digits, and the whole frame is LEN plus the STX and ETX bytes.
  EXPECT_EQ(frame.substr(1, 9), "00/08034/");
  EXPECT_EQ(frame.size(), 8034u + 2);
  unsigned sum = 0;
  // The sum runs from just after STX up to the slash before the checksum; the last three bytes are
  // the two checksum digits and ETX.
  for (size_t i = 1; i < frame.size() - 3; ++i) sum += static_cast<unsigned char>(frame[i]);
  char expected[3];
  snprintf(expected, sizeof expected, "%02X", sum & 0xFF);
  EXPECT_EQ(frame.substr(frame.size() - 3, 2), expected);
}

TEST(UcpFrame, TooSmallBufferBuildsNothing) {
  // The 38-character frame plus STX and ETX is 40 bytes, and the terminating NUL needs a 41st, so
  // a 40-byte buffer builds nothing while a 41-byte one returns 40.
  char frame[40];
  EXPECT_EQ(BuildUcpFrame(frame, sizeof frame, "123", "4849"), 0u);
  char fits[41];
  EXPECT_EQ(BuildUcpFrame(fits, sizeof fits, "123", "4849"), 40u);
}

TEST(UcpText, DigitsAndHexAreBounded) {
  // Four bytes hold three digits and the NUL, so 12345 is cut to 123 and the call reports 1.
  char adc[4];
  EXPECT_EQ(DigitsOnly(adc, sizeof adc, "1-2-3-4-5"), 1);
  EXPECT_STREQ(adc, "123");
  // Six bytes leave room for five characters, but the output stops at 6162 rather than split the
  // third pair.
  char hex[6];
  EXPECT_EQ(UcpHexMessage(hex, sizeof hex, "abc", false), 1);
  EXPECT_STREQ(hex, "6162");  // whole pairs only
}

TEST(UcpMap, CodePage850AndIsoLetters) {
  const struct {
    unsigned char from, to;
  } rows[] = {{0x80, 0x09}, {0x82, 0x05}, {0x9C, 0x01}, {0xA5, 0x9A}, {0xBE, 0x03}, {0xC5, 0x5D},
              {0xC6, 0x5B}, {0xD8, 0x5C}, {0xE1, 0x1E}, {0xE5, 0x7D}, {0xE6, 0x7B}, {0xF8, 0x7C}};
  for (const auto &row : rows) EXPECT_EQ(MapUcpChar(row.from), row.to) << int(row.from);
  // ASCII and the bytes the table does not name pass unchanged; the
  // table names 32 bytes.
  int mapped = 0;
  // Counts every byte the map changes and checks that each byte below 0x80 maps to itself; the
  // twelve rows above are a sample of the 32.
  for (int c = 0; c < 256; ++c) {
    if (MapUcpChar(static_cast<unsigned char>(c)) != c) ++mapped;
    if (c < 0x80) {
      EXPECT_EQ(MapUcpChar(static_cast<unsigned char>(c)), c);
    }
  }
  EXPECT_EQ(mapped, 32);
}

}  // namespace

// DoUCPPage over the fake modem line: what reaches the centre, and what
// the engine does with its answer.
#include "engine/dispatch.h"
#include "tests/engine/engine_fixture.h"

namespace {

constexpr char kAck[] =
    "\x02"
    "00/00020/R/30/A//123:101296140500/5C\x03";
constexpr char kNack[] =
    "\x02"
    "00/00022/R/30/N/02//ErrorText/7E\x03";

// Una's PageID has separators and Ulf's is plain digits, so the frame's address field shows
// whether they are stripped.
class UcpDelivery : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ucp = AddModemSystem("Ucp1", SystemType::UCP, "5550500");
    AddPerson(S(), "Una", "12-34 5", "Ucp1", PagerType::Alphanumeric);
    AddPerson(S(), "Ulf", "123", "Ucp1", PagerType::Alphanumeric);
  }
  // Scripts the modem line: reset, then a dial answered by CONNECT, then the given answer once the
  // frame's closing ETX byte is written.
  void CentreAnswers(const char *answer) {
    line.Expect("ATZ\r", "OK\r\n")
        .Expect("ATDT 5550500\r", "CONNECT 2400\r\n")
        .Expect("\x03", answer, 3000);
  }
  int ucp = -1;
};

TEST_F(UcpDelivery, AcknowledgedFrameIsPaged) {
  CentreAnswers(kAck);
  Queue("Ulf", "HI");
  EXPECT_EQ(SendNextPage(S()), 0);
  const std::string written = line.Written();
  EXPECT_NE(written.find("ATDT 5550500\r\x02"
                         "00/00038/O/30/123///1//0139////4849/0C\x03"),
            std::string::npos);
  EXPECT_EQ(Count(written, "\x02"), 1);  // the frame is sent once
  EXPECT_NE(Log().find("Paged: Ulf"), std::string::npos);
  EXPECT_EQ(Waiting(), 0);
  EXPECT_EQ(statuses.back(), "Sent Message");
}

TEST_F(UcpDelivery, AddressDigitsAndCodePageMapping) {
  struct Case {
    CodePage codePage;
    const char *message;
    const char *amsg;
  };
  const Case cases[] = {{CodePage::CP850, "\x82\x9C", "/0501/"},
                        {CodePage::CP437, "\x82\x9C", "/829C/"}};
  for (const Case &c : cases) {
    FakeLine fresh;
    ScopedFakeSerial serial(&fresh);
    fresh.Expect("ATZ\r", "OK\r\n").Expect("ATDT 5550500\r", "CONNECT\r\n").Expect("\x03", kAck);
    S().config.global.mapCodePage = c.codePage;
    Queue("Una", c.message);
    EXPECT_EQ(SendNextPage(S()), 0);
    const std::string written = fresh.Written();
    EXPECT_NE(written.find("/O/30/12345///1//0139////"), std::string::npos) << written;
    EXPECT_NE(written.find(c.amsg), std::string::npos) << c.amsg;
  }
}

TEST_F(UcpDelivery, NegativeAnswerOrSilenceLosesThePageAfterFifteenSeconds) {
  for (const char *answer : {kNack, ""}) {
    FakeLine fresh;
    ScopedFakeSerial serial(&fresh);
    fresh.Expect("ATZ\r", "OK\r\n").Expect("ATDT 5550500\r", "CONNECT\r\n").Expect("\x03", answer);
    Queue("Ulf", "HI");
    int64_t start = Ms();
    // A return of 1 with nothing left waiting: a rejected or unanswered frame is dropped, and only
    // after at least 15000 ms.
    EXPECT_EQ(SendNextPage(S()), 1);
    EXPECT_GE(Ms() - start, 15000);
    EXPECT_EQ(Waiting(), 0);
  }
  EXPECT_EQ(Count(Log(), "Error - System rejected pager"), 2);
  EXPECT_EQ(Log().find("Paged"), std::string::npos);
}

TEST_F(UcpDelivery, NoConnectOrBusyPortKeepsThePage) {
  line.Expect("ATZ\r", "OK\r\n").Expect("ATDT 5550500\r", "NO CARRIER\r\n");
  Queue("Ulf", "HI");
  EXPECT_EQ(SendNextPage(S()), 1);
  // Unlike a rejection, a failed dial keeps the page in the queue, and no frame is sent.
  EXPECT_EQ(Waiting(), 1);
  EXPECT_EQ(line.Written().find('\x02'), std::string::npos);

  // This time the port cannot be opened because it is locked; the page still waits.
  line.RefuseOpens(1, SerialOpenError::Locked);
  EXPECT_EQ(SendNextPage(S()), 1);
  EXPECT_EQ(Waiting(), 1);
  EXPECT_EQ(Log(), "");  // neither is reported
}

}  // namespace
