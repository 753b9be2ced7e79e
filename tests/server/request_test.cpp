// The PageRequest record: byte offsets, hostile input, date and time texts.
#include "server/request.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Every field gets a value the encoder must place exactly. The minute 0x01020304 has four distinct
// bytes, so byte order and position can be checked one byte at a time, and option -2 checks that a
// negative 16-bit value is written in two's complement.
PageRequest Sample() {
  PageRequest r{};
  r.version = 1;
  r.command = kCommandPage;
  r.timing = kTimingAtTime;
  r.option = -2;
  r.minute = 0x01020304;
  r.hour = 15;
  r.day = 12;
  r.month = 8;
  r.year = 1995;
  std::strcpy(r.name, "Bill");
  std::strcpy(r.message, "My message");
  return r;
}

// The buffer starts filled with 0xEE, so any byte the encoder skips would show. The returned size
// ends just past the message's NUL: the message starts at 88, and "My message" is 10 characters
// plus its terminator, giving 99.
TEST(RequestRecord, EncodesEveryFieldAtItsOffsetLittleEndian) {
  std::vector<uint8_t> out(kRequestRecordSize, 0xEE);
  size_t n = EncodePageRequest(Sample(), out.data(), out.size());
  ASSERT_EQ(n, 10u + 89u);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[4], 1);     // timing AtTime
  EXPECT_EQ(out[6], 0xFE);  // option -2, low byte
  EXPECT_EQ(out[7], 0xFF);
  for (size_t i = 8; i < 44; ++i) EXPECT_EQ(out[i], 0) << i;  // reserved
  EXPECT_EQ(out[44], 10);                                     // messageLength
  EXPECT_EQ(out[46], 0);
  // The 32-bit minute starts at offset 47, off any 4-byte boundary. Low byte first puts 0x04 at 47
  // and 0x01 at 50.
  EXPECT_EQ(out[47], 0x04);  // minute, unaligned
  EXPECT_EQ(out[50], 0x01);
  EXPECT_EQ(out[51], 15);
  EXPECT_EQ(out[52], 12);
  EXPECT_EQ(out[53], 8);
  EXPECT_EQ(out[54], 1995 & 0xFF);
  EXPECT_EQ(out[55], 1995 >> 8);
  EXPECT_STREQ(reinterpret_cast<char *>(&out[56]), "Bill");
  EXPECT_STREQ(reinterpret_cast<char *>(&out[88]), "My message");
  EXPECT_EQ(out[98], 0);
}

TEST(RequestRecord, RoundTrips) {
  std::vector<uint8_t> out(kRequestRecordSize);
  size_t n = EncodePageRequest(Sample(), out.data(), out.size());
  PageRequest back{};
  ASSERT_EQ(DecodePageRequest(out.data(), n, &back), 0);
  EXPECT_EQ(back.timing, kTimingAtTime);
  EXPECT_EQ(back.option, -2);
  EXPECT_EQ(back.minute, 0x01020304);
  EXPECT_EQ(back.year, 1995);
  EXPECT_STREQ(back.name, "Bill");
  EXPECT_STREQ(back.message, "My message");
  EXPECT_EQ(back.messageLength, 10);
}

// Decoding returns 1 when fewer bytes arrive than the fixed head, and 0 otherwise. In the cases
// below, the message length at offset 44 is overwritten and the input is cut to the received
// count.
TEST(RequestRecord, HostileHeadsNeverReachPastTheBytesReceived) {
  std::vector<uint8_t> out(kRequestRecordSize);
  size_t n = EncodePageRequest(Sample(), out.data(), out.size());
  PageRequest back{};
  EXPECT_EQ(DecodePageRequest(out.data(), 40, &back), 1);  // shorter than the head

  struct Case {
    int16_t declared;
    size_t received;
    const char *message;
  } cases[] = {
      {-5, n, ""},               // negative length counts as none
      {30000, n, "My message"},  // past the bytes: stops at the zero byte
      {30000, 92, "My m"},       // past the bytes, no zero byte received
      {4, n, "My m"},            // shorter than the text: taken as declared
  };
  for (const Case &c : cases) {
    // Only the received bytes are copied, so a decoder that reads past them would read outside the
    // vector. With 92 bytes, only offsets 88..91 of the message arrive, which gives "My m".
    std::vector<uint8_t> copy(out.begin(), out.begin() + c.received);
    copy[44] = static_cast<uint8_t>(c.declared & 0xFF);
    copy[45] = static_cast<uint8_t>((c.declared >> 8) & 0xFF);
    ASSERT_EQ(DecodePageRequest(copy.data(), copy.size(), &back), 0);
    EXPECT_STREQ(back.message, c.message) << c.declared << " " << c.received;
  }

  // A name field filled to its end without a NUL is cut, not overrun.
  std::memset(&out[56], 'N', 32);
  ASSERT_EQ(DecodePageRequest(out.data(), n, &back), 0);
  EXPECT_EQ(std::strlen(back.name), 31u);
}

// A message filling the whole capacity is encoded with length 15999 and a final zero byte. A
// 100-byte buffer cannot hold the record, so the encoder writes nothing and returns 0.
TEST(RequestRecord, LongMessagesAreCutTo15999) {
  PageRequest r = Sample();
  std::memset(r.message, 'x', kRequestMessageCapacity);
  r.message[kRequestMessageCapacity] = '\0';
  std::vector<uint8_t> out(kRequestRecordSize);
  EXPECT_EQ(EncodePageRequest(r, out.data(), out.size()), kRequestRecordSize);
  EXPECT_EQ(out[44] | (out[45] << 8), 15999);
  EXPECT_EQ(out[kRequestRecordSize - 1], 0);
  EXPECT_EQ(EncodePageRequest(r, out.data(), 100), 0u);  // too small: nothing
}

// A '-' as the third character selects the dash form, and anything else selects slashes. That is
// why "8/12/95" parses, while "8-12-95" is read as slashes and fails. A negative or three-digit
// month is refused.
TEST(RequestDateAndTime, ThirdCharacterChoosesTheSeparator) {
  struct Case {
    const char *date;
    const char *time;
    int result;
    int month, day, year, hour, minute;
  } cases[] = {
      {"08-12-95", "15:55", 0, 8, 12, 95, 15, 55},
      {"8/12/95", "9:05", 0, 8, 12, 95, 9, 5},
      {"8-12-95", "15:55", 1, 0, 0, 0, 0, 0},  // third character is not '-'
      {"12/31/1996", "23:59", 0, 12, 31, 1996, 23, 59},
      {"00-00-00", "00:00", 0, 0, 0, 0, 0, 0},
      {"08-12", "15:55", 1, 0, 0, 0, 0, 0},
      {"08-12-95", "1555", 1, 0, 0, 0, 0, 0},
      {"08-12-95x", "15:55", 1, 0, 0, 0, 0, 0},
      {"08-12-95", "15:", 1, 0, 0, 0, 0, 0},
      {"-1/2/3", "1:2", 1, 0, 0, 0, 0, 0},
      {"300/2/3", "1:2", 1, 0, 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    PageRequest r{};
    EXPECT_EQ(ParseDateAndTime(c.date, c.time, &r), c.result) << c.date << " " << c.time;
    if (c.result == 0) {
      EXPECT_EQ(r.month, c.month);
      EXPECT_EQ(r.day, c.day);
      EXPECT_EQ(r.year, c.year);
      EXPECT_EQ(r.hour, c.hour);
      EXPECT_EQ(r.minute, c.minute);
    }
  }
}

}  // namespace
