// How the simulator writes bytes, page lines and numbers, its phone book
// and the transcript's hiding of TAP passwords.
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "tests/modemsim/sim_support.h"
#include "tests/support/scratch.h"
#include "tools/modemsim/transcript.h"

namespace {

// Each row pairs raw bytes with the text Shown must give. Named control bytes become their names
// in angle brackets, and a byte with no name, such as 0x86, becomes <x86>. Printable characters,
// even '<' and '>', pass unchanged.
TEST(SimText, BytesForTheTranscript) {
  struct Row {
    // A std::string lets the third row carry an embedded NUL, which a const char * would end.
    std::string bytes;
    const char *shown;
  } rows[] = {
      {"ATZ\r\n", "ATZ<CR><LF>"},
      {std::string("\x02"
                   "1\r\x03"
                   "146\r"),
       "<STX>1<CR><ETX>146<CR>"},
      {std::string("\x00\x1b\x7f\x86", 4), "<NUL><ESC><DEL><x86>"},
      {"a<b>", "a<b>"},
  };
  for (const Row &row : rows) EXPECT_EQ(Shown(row.bytes), row.shown);
}

// An id of plain digits is left bare, while an empty id or one holding a space is quoted. msg is
// quoted in every row, with '"' and '\' backslash-escaped and control or high bytes written as \r,
// \n, \t or \xNN. A non-null reason adds a quoted reason= field.
TEST(SimText, PageLinesQuoteWhatTheyMust) {
  struct Row {
    const char *id;
    std::string message;
    const char *reason;
    const char *line;
  } rows[] = {
      {"1234", "Hello", nullptr, "PAGE tap 5550001 id=1234 msg=\"Hello\""},
      {"12 34", "say \"hi\" \\ bye", nullptr,
       "PAGE tap 5550001 id=\"12 34\" msg=\"say \\\"hi\\\" \\\\ bye\""},
      {"", std::string("a\r\n\t\x05\x9b\0z", 8), nullptr,
       "PAGE tap 5550001 id=\"\" msg=\"a\\r\\n\\t\\x05\\x9B\\x00z\""},
      {"7", "m", "NAK (behaviour=nak)",
       "PAGE tap 5550001 id=7 msg=\"m\" reason=\"NAK (behaviour=nak)\""},
  };
  for (const Row &row : rows) {
    // data() and size() are passed so the NUL in the third row reaches the formatter; a strlen
    // would stop at it.
    SimPage page{"tap", "5550001", row.id, row.message.data(), row.message.size()};
    char line[256];
    // 0 means the whole line fitted.
    EXPECT_EQ(FormatPageLine(line, sizeof line, "PAGE", page, row.reason), 0);
    EXPECT_EQ(std::string(line), row.line);
  }
  // Cut at the capacity: terminated, the quote closed, no escape split.
  SimPage page{"tap", "5550001", "1", "\x01\x01\x01\x01", 4};
  char small[40];
  // The prefix up to the opening quote is 27 characters. Each \x01 escape takes 4, so two escapes
  // reach 35, the closing quote 36 and the terminator 37. A third escape would need 41 bytes, so
  // the line stops after two and 1 reports the cut.
  EXPECT_EQ(FormatPageLine(small, sizeof small, "PAGE", page, nullptr), 1);
  EXPECT_EQ(std::string(small), "PAGE tap 5550001 id=1 msg=\"\\x01\\x01\"");
}

// Separators such as '-', spaces, parentheses, ',' and 'w' are dropped, while '*' and '#' stay and
// letters are upper-cased. So "(555) 000 1" and "555-0001" both give "5550001".
TEST(SimText, NumbersAreComparedByTheirDigits) {
  struct Row {
    const char *text;
    const char *normal;
  } rows[] = {
      {"555-0001", "5550001"}, {"(555) 000 1", "5550001"}, {"*70,", "*70"},
      {"9w12#", "912#"},       {"abcd", "ABCD"},
  };
  for (const Row &row : rows) {
    char out[kNumberCapacity];
    NormaliseNumber(out, sizeof out, row.text, std::strlen(row.text));
    EXPECT_EQ(std::string(out), row.normal) << row.text;
  }
}

// 0 is an entry, -1 a blank or comment-only line, and 1 an error. The number is stored normalised,
// kind names match in any case, and both spellings of behaviour are taken. behaviour=reject is
// refused on tap yet accepted on script, and password= is refused on ucp.
TEST(PhoneBook, Lines) {
  struct Row {
    const char *line;
    int result;
    const char *number;
    SimKind kind;
    SimBehaviour behaviour;
  } rows[] = {
      {"5550001 tap password=SECRET behaviour=ack", 0, "5550001", SimKind::kTap,
       SimBehaviour::kNormal},
      {"555-0002  TAPM  mafter=2", 0, "5550002", SimKind::kTapManual, SimBehaviour::kNormal},
      {"5550003 ucp behaviour=nak # a comment", 0, "5550003", SimKind::kUcp, SimBehaviour::kNak},
      {"5550004 script login=\"two words\" behavior=reject", 0, "5550004", SimKind::kScript,
       SimBehaviour::kReject},
      {"* noanswer delay=2000", 0, "*", SimKind::kNoAnswer, SimBehaviour::kNormal},
      {"   # only a comment", -1, "", SimKind::kTap, SimBehaviour::kNormal},
      {"", -1, "", SimKind::kTap, SimBehaviour::kNormal},
      {"5550001", 1, "", SimKind::kTap, SimBehaviour::kNormal},
      {"5550001 fax", 1, "", SimKind::kTap, SimBehaviour::kNormal},
      {"hello tap", 1, "", SimKind::kTap, SimBehaviour::kNormal},
      {"5550001 tap behaviour=reject", 1, "", SimKind::kTap, SimBehaviour::kNormal},
      {"5550001 ucp password=x", 1, "", SimKind::kTap, SimBehaviour::kNormal},
      {"5550001 tap idafter=0", 1, "", SimKind::kTap, SimBehaviour::kNormal},
      {"5550001 tap delay=-5", 1, "", SimKind::kTap, SimBehaviour::kNormal},
      {"5550001 tap password=\"open", 1, "", SimKind::kTap, SimBehaviour::kNormal},
      {"5550001 tap nonsense", 1, "", SimKind::kTap, SimBehaviour::kNormal},
  };
  for (const Row &row : rows) {
    // entry is reset for each row, so fields from an earlier row cannot pass a later one.
    PhoneEntry entry{};
    char error[200] = "";
    int r = ParsePhoneBookLine(row.line, entry, error, sizeof error);
    EXPECT_EQ(r, row.result) << row.line;
    // Only a result above zero must leave a message; for -1 the error buffer is not checked.
    if (r != 0) {
      if (r > 0) {
        EXPECT_NE(error[0], '\0') << row.line;
      }
      continue;
    }
    EXPECT_STREQ(entry.number, row.number) << row.line;
    EXPECT_EQ(entry.kind, row.kind) << row.line;
    EXPECT_EQ(entry.behaviour, row.behaviour) << row.line;
  }
  // The second parse reuses an entry whose checkSecret the script line set. The checks show a
  // plain tap line clears it and gives speed 2400 and delayMs -1.
  PhoneEntry entry{};
  char error[200];
  ASSERT_EQ(ParsePhoneBookLine("5550004 script login=\"two words\"", entry, error, sizeof error),
            0);
  EXPECT_TRUE(entry.checkSecret);
  EXPECT_STREQ(entry.secret, "two words");
  ASSERT_EQ(ParsePhoneBookLine("5550001 tap", entry, error, sizeof error), 0);
  EXPECT_FALSE(entry.checkSecret);
  EXPECT_EQ(entry.speed, 2400);
  EXPECT_EQ(entry.delayMs, -1);
}

// CRLF and LF endings, a comment and a blank line still yield three entries. "555-0009" is stored
// as "5550009" at index 1. A number listed nowhere falls back to the "*" entry at index 2.
TEST(PhoneBook, FilesAndLookups) {
  ScratchDir dir;
  dir.Write("book.txt", "# demo\r\n5550001 tap\r\n\r\n555-0009 busy\n* noanswer\n");
  static PhoneBook book;
  char error[300] = "";
  ASSERT_EQ(LoadPhoneBook(dir.File("book.txt").c_str(), book, error, sizeof error), 0) << error;
  EXPECT_EQ(book.count, 3);
  EXPECT_EQ(FindPhoneEntry(book, "5550009"), 1);
  EXPECT_EQ(FindPhoneEntry(book, "5550001"), 0);
  EXPECT_EQ(FindPhoneEntry(book, "123"), 2);  // the "*" entry

  struct Bad {
    const char *content;
    const char *message;
  } bad[] = {
      {"5550001 tap\n5550001 ucp\n", ":2: number listed twice: 5550001"},
      {"5550001 tap\n\n5550002 fax\n", ":3: unknown kind: fax"},
  };
  for (const Bad &b : bad) {
    dir.Write("bad.txt", b.content);
    EXPECT_EQ(LoadPhoneBook(dir.File("bad.txt").c_str(), book, error, sizeof error), 1);
    EXPECT_NE(std::string(error).find(b.message), std::string::npos) << error;
  }
  // A file that does not exist also gives 1.
  EXPECT_EQ(LoadPhoneBook(dir.File("missing.txt").c_str(), book, error, sizeof error), 1);
}

// Always writes "T", so the expected transcript does not depend on the clock.
void FixedStamp(char *out, size_t capacity) {
  std::snprintf(out, capacity, "T");
}

// "ATDT " and "5550001\r" arrive in separate reads yet share one line. The first log-on is split
// over reads and its password continues after Flush into a later read, yet all six password
// characters are counted and hidden. The second ESC PG1, followed directly by CR, carries no
// password, so nothing is hidden.
TEST(SimTranscript, LinesAndHiddenPasswords) {
  ScratchDir dir;
  FILE *file = std::fopen(dir.File("log.txt").c_str(), "w");
  ASSERT_NE(file, nullptr);
  {
    Transcript t;
    t.Open(file, FixedStamp);
    t.SetSession(2);
    t.FromComputer("ATDT ", 5);
    t.FromComputer("5550001\r", 8);
    // "modem" fills the column where bytes from the computer show "pc".
    t.ToComputer("modem", "\r\nCONNECT 2400\r\n", 16);
    t.FromComputer("\x1bPG", 3);  // the log-on split over reads
    t.FromComputer("1SEC", 4);
    t.Flush();
    t.FromComputer("RET\r\x1bPG1\r", 9);  // then a log-on without a password
    t.Note("log-on accepted");
    t.Line("PAGE tap 5550001 id=1 msg=\"x\"");
  }
  std::fclose(file);
  EXPECT_EQ(dir.Read("log.txt"),
            "T [2] pc     ATDT 5550001<CR>\n"
            "T [2] modem  <CR><LF>CONNECT 2400<CR><LF>\n"
            "T [2] pc     <ESC>PG1\n"
            "T [2] pc     <password hidden, 6 characters><CR><ESC>PG1<CR>\n"
            "T [2] --     log-on accepted\n"
            "T [2] PAGE tap 5550001 id=1 msg=\"x\"\n");
}

}  // namespace
