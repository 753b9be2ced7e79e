// The automatic TAP terminal: wake-up, log-on, go-ahead, blocks and the
// answers each phone-book behaviour asks for.
#include <gtest/gtest.h>

#include "tests/modemsim/sim_support.h"

namespace {

// The terminal's answers as the transcripts compare them byte for byte, each ending in CR. kLogon
// carries the password SECRET, which matches the entries that set password=SECRET.
const std::string kAck = "\x06\r";
const std::string kNak = "\x15\r";
const std::string kRs = "\x1e\r";
const std::string kEot = "\x1b\x04\r";
const std::string kGo = "\x1b[p\r";
const std::string kLogon = "\x1bPG1SECRET\r";

// Worked checksum: 2+49+50+51+13+72+73+13+3 = 326 = 0x146. Its three 4-bit groups plus '0' give
// "146".
TEST(TapTerminal, WorkedExampleChecksumIs146) {
  const char block[] =
      "\x02"
      "123\rHI\r\x03";
  char chars[3];
  // The result is read as exactly three characters, with no terminator relied on.
  TapChecksumChars(block, sizeof block - 1, chars);
  EXPECT_EQ(std::string(chars, 3), "146");
  // The independent TapBlock must build the same block and checksum as the simulator's own
  // routine.
  EXPECT_EQ(TapBlock("123", "HI"), std::string(block) + "146\r");
}

TEST(TapTerminal, Dialogues) {
  // The right block with its last checksum digit raised by one, so the checksum is off by one.
  const std::string wrongSum = std::string(
                                   "\x02"
                                   "123\rHI\r\x03") +
                               "147\r";
  // A checksum taken over 8-bit values instead of 7-bit ones: wrong.
  std::string eightBit =
      "\x02"
      "1\r\x9B\r\x03";
  {
    // The same as TapBlock but without & 0x7F. The 7-bit sum 2+49+13+27+13+3 = 107 gives "06;",
    // while the 8-bit sum with 0x9B counted as 155 is 235 and gives "0>;", so the terminal must
    // answer NAK.
    unsigned sum = 0;
    for (unsigned char c : eightBit) sum += c;
    eightBit += static_cast<char>('0' + ((sum >> 8) & 0xF));
    eightBit += static_cast<char>('0' + ((sum >> 4) & 0xF));
    eightBit += static_cast<char>('0' + (sum & 0xF));
    eightBit += '\r';
  }
  // Each case gives its name, one phone-book line, the exchanges, the PAGE and REFUSED lines in
  // the order the sink recorded them, and whether the terminal hung up. An empty expected output
  // means the terminal must stay silent after that input.
  const Dialogue dialogues[] = {
      {"one page: ID= at the first CR, log-on, go-ahead, ACK",
       "5550001 tap password=SECRET",
       {{"\r", "ID="}, {kLogon, kAck + kGo}, {TapBlock("123", "HI"), kAck}},
       {"PAGE tap 5550001 id=123 msg=\"HI\""},
       false},
      {"several blocks in one call",
       "5550001 tap",
       {{"\r", "ID="},
        {"\x1bPG1\r", kAck + kGo},
        {TapBlock("1", "first"), kAck},
        {TapBlock("2", "second"), kAck}},
       {"PAGE tap 5550001 id=1 msg=\"first\"", "PAGE tap 5550001 id=2 msg=\"second\""},
       false},
      {"no password configured: any log-on is taken",
       "5550001 tap",
       {{"\r", "ID="}, {"\x1bPG1whatever\r", kAck + kGo}},
       {},
       false},
      {"an empty password when one is expected: refused and hung up",
       "5550001 tap password=SECRET",
       {{"\r", "ID="}, {"\x1bPG1\r", kEot}, {TapBlock("1", "x"), ""}},
       {},
       true},
      {"a wrong password: ESC EOT and hang-up",
       "5550001 tap password=SECRET",
       {{"\r", "ID="}, {"\x1bPG1SECRE\r", kEot}},
       {},
       true},
      {"an empty password expected and sent",
       "5550001 tap password=\"\"",
       {{"\r", "ID="}, {"\x1bPG1\r", kAck + kGo}},
       {},
       false},
      {"a log-on without ESC PG1 is prompted again",
       "5550001 tap",
       {{"\r", "ID="}, {"PG1\r", "ID="}, {"\r", "ID="}, {"\x1bPG1\r", kAck + kGo}},
       {},
       false},
      {"idafter=3: the third CR gets ID=",
       "5550001 tap idafter=3",
       {{"\r", ""}, {"\r", ""}, {"\r", "ID="}},
       {},
       false},
      {"noid: never prompts",
       "5550001 tap behaviour=noid",
       {{"\r\r\r\r\r\r\r\r\r\r\r\r", ""}},
       {},
       false},
      {"nologonack: the go-ahead without the ACK",
       "5550001 tap behaviour=nologonack",
       {{"\r", "ID="}, {kLogon, kGo}, {TapBlock("5", "m"), kAck}},
       {"PAGE tap 5550001 id=5 msg=\"m\""},
       false},
      {"nogo: the ACK without the go-ahead",
       "5550001 tap behaviour=nogo",
       {{"\r", "ID="}, {kLogon, kAck}},
       {},
       false},
      {"a wrong checksum is answered NAK; the block sent again right is taken",
       "5550001 tap",
       {{"\r", "ID="}, {kLogon, kAck + kGo}, {wrongSum, kNak}, {TapBlock("123", "HI"), kAck}},
       {"REFUSED tap 5550001 id=123 msg=\"HI\"", "PAGE tap 5550001 id=123 msg=\"HI\""},
       false},
      {"the checksum counts 7-bit values: one over 8-bit values is wrong",
       "5550001 tap",
       {{"\r", "ID="}, {kLogon, kAck + kGo}, {eightBit, kNak}, {TapBlock("1", "\x9B"), kAck}},
       {"REFUSED tap 5550001 id=1 msg=\"\\x9B\"", "PAGE tap 5550001 id=1 msg=\"\\x9B\""},
       false},
      {"nak: every block NAKed",
       "5550001 tap behaviour=nak",
       {{"\r", "ID="},
        {kLogon, kAck + kGo},
        {TapBlock("1", "a"), kNak},
        {TapBlock("1", "a"), kNak}},
       {"REFUSED tap 5550001 id=1 msg=\"a\"", "REFUSED tap 5550001 id=1 msg=\"a\""},
       false},
      {"nakonce: NAK, then the same block again is ACKed and recorded once",
       "5550001 tap behaviour=nakonce",
       {{"\r", "ID="},
        {kLogon, kAck + kGo},
        {TapBlock("1", "a"), kNak},
        {TapBlock("1", "a"), kAck}},
       {"REFUSED tap 5550001 id=1 msg=\"a\"", "PAGE tap 5550001 id=1 msg=\"a\""},
       false},
      {"rs: the page is refused with RS",
       "5550001 tap behaviour=rs",
       {{"\r", "ID="}, {kLogon, kAck + kGo}, {TapBlock("1", "a"), kRs}},
       {"REFUSED tap 5550001 id=1 msg=\"a\""},
       false},
      {"eot: ESC EOT and the terminal hangs up",
       "5550001 tap behaviour=eot",
       {{"\r", "ID="}, {kLogon, kAck + kGo}, {TapBlock("1", "a"), kEot}, {TapBlock("2", "b"), ""}},
       {"REFUSED tap 5550001 id=1 msg=\"a\""},
       true},
      {"silent: no answer to the block",
       "5550001 tap behaviour=silent",
       {{"\r", "ID="}, {kLogon, kAck + kGo}, {TapBlock("1", "a"), ""}},
       {"REFUSED tap 5550001 id=1 msg=\"a\""},
       false},
      {"log-off: EOT CR is answered ESC EOT CR and the call ends",
       "5550001 tap",
       {{"\r", "ID="}, {kLogon, kAck + kGo}, {"\x04\r", kEot}},
       {},
       true},
  };
  // RunDialogue reuses one static Terminal and passes it to TerminalConnect for each case.
  for (const Dialogue &d : dialogues) RunDialogue(d);
}

// A block whose checksum is right but whose message lacks its CR.
TEST(TapTerminal, BlockWithoutMessageEndIsRefusedWithRs) {
  // The message "ab" runs straight into ETX with no CR. The checksum is still worked out the 7-bit
  // way, so the missing CR is the only fault; the REFUSED line still shows the id and message.
  std::string block =
      "\x02"
      "1\rab\x03";
  unsigned sum = 0;
  for (unsigned char c : block) sum += c & 0x7F;
  block += static_cast<char>('0' + ((sum >> 8) & 0xF));
  block += static_cast<char>('0' + ((sum >> 4) & 0xF));
  block += static_cast<char>('0' + (sum & 0xF));
  block += '\r';
  RunDialogue({"malformed block",
               "5550001 tap",
               {{"\r", "ID="}, {"\x1bPG1\r", kAck + kGo}, {block, kRs}},
               {"REFUSED tap 5550001 id=1 msg=\"ab\""},
               false});
}

// Feeding one byte per TerminalInput call checks that a partial CR, log-on or block is kept
// between calls. The joined output must equal what the whole inputs produce.
TEST(TapTerminal, BytesArrivingOneAtATimeGiveTheSameAnswers) {
  PhoneBook book = MakeBook({"5550001 tap password=SECRET"});
  static Terminal t;
  RecordingSink sink;
  // The dialled number is passed as a literal rather than taken from the entry.
  TerminalConnect(t, book.entries[0], "5550001", 0, sink);
  std::string all = "\r" + kLogon + TapBlock("42", "split up");
  for (char c : all) TerminalInput(t, &c, 1, sink);
  EXPECT_EQ(Shown(sink.out), Shown("ID=" + kAck + kGo + kAck));
  EXPECT_EQ(sink.pages, std::vector<std::string>{"PAGE tap 5550001 id=42 msg=\"split up\""});
}

}  // namespace
