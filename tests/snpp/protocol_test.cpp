// The SNPP words, the tokenizer and the line assembler of the gateway.
#include "snpp/snpp_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// Each row pairs a word with the command SnppFindCommand must return. A match needs at least four
// characters and compares only the first four, in any case, so "PAGEr", "HOLDuntil" and
// "NOQUEUEING" still match. Shorter words ("PAG", "P", ""), wrong prefixes ("PAGX") and a null
// pointer all give Unknown.
TEST(SnppCommandTable, MatchesTheFirstFourCharactersIgnoringCase) {
  const struct {
    const char *word;
    SnppCommand command;
  } rows[] = {
      {"PAGE", SnppCommand::Page},          {"page", SnppCommand::Page},
      {"PAGEr", SnppCommand::Page},         {"HOLDuntil", SnppCommand::Hold},
      {"LEVEl", SnppCommand::Leve},         {"ALERt", SnppCommand::Aler},
      {"LOGIn", SnppCommand::Logi},         {"MeSs", SnppCommand::Mess},
      {"NOQUEUEING", SnppCommand::NoQueue}, {"NOQU", SnppCommand::NoQueue},
      {"2way", SnppCommand::TwoWay},        {"SUBJect", SnppCommand::Subj},
      {"COVErage", SnppCommand::Cove},      {"KTAG", SnppCommand::Ktag},
      {"PAG", SnppCommand::Unknown},        {"P", SnppCommand::Unknown},
      {"", SnppCommand::Unknown},           {"PAGX", SnppCommand::Unknown},
      {"XYZZY", SnppCommand::Unknown},      {nullptr, SnppCommand::Unknown},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.word != nullptr ? row.word : "(null)");
    EXPECT_EQ(SnppFindCommand(row.word), row.command);
  }
  // SnppCommandWord works the other way. NoQueue's word is the full "NOQUEUE", not its four-letter
  // prefix.
  EXPECT_STREQ(SnppCommandWord(SnppCommand::NoQueue), "NOQUEUE");
  EXPECT_STREQ(SnppCommandWord(SnppCommand::Unknown), "");
}

// The line is copied into a writable buffer that ends in NUL, because both tokenizers cut tokens
// in place and move the cursor. The tokenizer is passed in as a function pointer, so one helper
// serves SnppNextToken and SnppNextWord. Splitting stops at the first null token.
std::vector<std::string> Split(const std::string &line, char *(*next)(char **)) {
  std::vector<char> buffer(line.begin(), line.end());
  buffer.push_back('\0');
  std::vector<std::string> tokens;
  char *cursor = buffer.data();
  for (char *token = next(&cursor); token != nullptr; token = next(&cursor)) {
    tokens.emplace_back(token);
    // This cap turns a tokenizer that never advances into a failed comparison instead of an
    // endless loop.
    if (tokens.size() > 20) break;  // a tokenizer that stops moving
  }
  return tokens;
}

// Blanks, tabs, commas, '=', '+', CR and LF all separate tokens, and leading separators are
// skipped. Two commas in a row give an empty token, and so does a pair of empty quotes. Single or
// double quotes keep text whole and are dropped. Text right after a closing quote starts a new
// token. An unclosed quote runs to the line end. A doubled single quote is no escape: "'it''s'"
// gives "it" and "s".
TEST(SnppTokenizer, SplitsAtSeparatorsAndKeepsQuotedTextWhole) {
  using V = std::vector<std::string>;
  const struct {
    const char *line;
    V tokens;
  } rows[] = {
      {"PAGE 5551212,5551234 'Bill Smith'\r\n", {"PAGE", "5551212", "5551234", "Bill Smith"}},
      {"  a=b+c\r\n", {"a", "b", "c"}},
      {"PAGE \"\"\r\n", {"PAGE", ""}},
      {"a,,b", {"a", "", "b"}},
      {"a\tb\n", {"a", "b"}},
      {"\"x, y\"z\r\n", {"x, y", "z"}},
      {"'it''s'\r\n", {"it", "s"}},
      {"'unclosed text\r\n", {"unclosed text"}},
      {"\"\r\n", {""}},
      {" \t\r\n", {}},
      {"", {}},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(Split(row.line, SnppNextToken), row.tokens);
  }
}

// After a token, the cursor sits just past the one separator that ended it. With two blanks after
// MESS, one blank stays in front of the rest of the line. In "MESS\r\n" the CR is that separator,
// so only "\n" is left.
TEST(SnppTokenizer, TheRestOfTheLineBeginsAfterTheOneSeparator) {
  char line[] = "MESS  Hello, world\r\n";
  char *cursor = line;
  EXPECT_STREQ(SnppNextToken(&cursor), "MESS");
  EXPECT_STREQ(cursor, " Hello, world\r\n");
  char bare[] = "MESS\r\n";
  cursor = bare;
  EXPECT_STREQ(SnppNextToken(&cursor), "MESS");
  EXPECT_STREQ(cursor, "\n");
}

// SnppNextWord splits only at blanks, so '=', '+' and ',' stay inside a word while quotes still
// group text. That is how "+0100" keeps its sign.
TEST(SnppTokenizer, WordsSplitOnlyAtBlanksSoPasswordsKeepSeparators) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Split("bill p=a+s,s\r\n", SnppNextWord), (V{"bill", "p=a+s,s"}));
  EXPECT_EQ(Split("bill \"two words\"\r\n", SnppNextWord), (V{"bill", "two words"}));
  EXPECT_EQ(Split("+0100\r\n", SnppNextWord), (V{"+0100"}));
}

// Handed is a snapshot taken at each event: its kind, a copy of the buffered text and the
// continued flag.
struct Handed {
  SnppLineEvent event;
  std::string text;
  bool continued;
};

// Bytes go in one at a time. Whenever SnppLineAdd reports an event, a.text[0, length) is copied at
// once, before the next byte is added.
std::vector<Handed> Assemble(SnppLineAssembler &a, const std::string &bytes) {
  std::vector<Handed> out;
  for (char c : bytes) {
    SnppLineEvent e = SnppLineAdd(a, c);
    if (e != SnppLineEvent::None) out.push_back({e, std::string(a.text, a.length), a.continued});
  }
  return out;
}

// The assembler keeps its state between calls, so it is reset only once. "PA" gives no event, and
// the LF in the second receive completes "PAGE 1". A bare LF ends a line too. The trailing "QU"
// waits for "IT\r\n".
TEST(SnppLineAssembler, CompletesLinesAtLineFeedsAcrossReceives) {
  SnppLineAssembler a;
  SnppLineReset(a);
  EXPECT_TRUE(Assemble(a, "PA").empty());
  std::vector<Handed> got = Assemble(a, "GE 1\r\nMESS x\nQU");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].text, "PAGE 1\r\n");
  EXPECT_EQ(got[1].text, "MESS x\n");
  got = Assemble(a, "IT\r\n");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].event, SnppLineEvent::Line);
  EXPECT_EQ(got[0].text, "QUIT\r\n");
  EXPECT_FALSE(got[0].continued);
}

// 650 'x' plus CRLF is 652 bytes. The last piece holds 52 of them, so the two earlier pieces hold
// 300 each, the buffer's capacity. Only the first piece of a line has continued false; later
// pieces and the closing Line have it true. The NUL in "e\0f\n" is dropped, which gives "ef\n".
TEST(SnppLineAssembler, HandsALongLineOverInPiecesAndDropsNulBytes) {
  SnppLineAssembler a;
  SnppLineReset(a);
  const std::string longLine = std::string(650, 'x') + "\r\n";
  std::vector<Handed> got = Assemble(a, longLine + "e\0f\n"s);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].event, SnppLineEvent::Piece);
  EXPECT_EQ(got[0].text.size(), kSnppLineCapacity);
  EXPECT_FALSE(got[0].continued);
  EXPECT_EQ(got[1].event, SnppLineEvent::Piece);
  EXPECT_TRUE(got[1].continued);
  EXPECT_EQ(got[2].event, SnppLineEvent::Line);
  EXPECT_EQ(got[2].text, std::string(50, 'x') + "\r\n");
  EXPECT_TRUE(got[2].continued);
  EXPECT_EQ(got[3].text, "ef\n");
  EXPECT_FALSE(got[3].continued);
  EXPECT_EQ(got[0].text + got[1].text + got[2].text, longLine);

  // A line of exactly the buffer's size, LF included, is one line.
  got = Assemble(a, std::string(kSnppLineCapacity - 1, 'y') + "\n");
  // With capacity 300, that is 299 'y' plus the LF. A buffer filled exactly by the LF gives a
  // single Line, not a Piece.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].event, SnppLineEvent::Line);
}

}  // namespace
