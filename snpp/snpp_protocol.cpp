/*
 * Maps SNPP command words to commands and back through one table, gives each reply's fixed text by
 * indexing a second table with the reply's value, splits request lines into tokens in place, and
 * gathers received bytes into lines or buffer-sized pieces. A compile-time check keeps the reply
 * table in enum order, so the direct index stays valid. The tokenizer writes NULs into the
 * caller's text and advances the caller's cursor. The line assembler keeps all its state in the
 * caller's SnppLineAssembler between calls.
 */
#include "snpp/snpp_protocol.h"

#include <cctype>
#include <cstring>

#include "common/check.h"

namespace {

// A table word may be longer than four characters ("NOQUEUE"), but only its first kSignificant
// characters are ever compared.
struct CommandEntry {
  const char *word;
  SnppCommand command;
};

// The command table, in the order the gateway has always listed it.
constexpr CommandEntry kCommands[] = {
    {"PAGE", SnppCommand::Page}, {"MESS", SnppCommand::Mess},       {"RESE", SnppCommand::Rese},
    {"SEND", SnppCommand::Send}, {"QUIT", SnppCommand::Quit},       {"HELP", SnppCommand::Help},
    {"DATA", SnppCommand::Data}, {"LOGI", SnppCommand::Logi},       {"LEVE", SnppCommand::Leve},
    {"ALER", SnppCommand::Aler}, {"COVE", SnppCommand::Cove},       {"HOLD", SnppCommand::Hold},
    {"CALL", SnppCommand::Call}, {"SUBJ", SnppCommand::Subj},       {"2WAY", SnppCommand::TwoWay},
    {"EXPT", SnppCommand::Expt}, {"NOQUEUE", SnppCommand::NoQueue}, {"ACKR", SnppCommand::Ackr},
    {"RTYP", SnppCommand::Rtyp}, {"MCRE", SnppCommand::Mcre},       {"MSTA", SnppCommand::Msta},
    {"KTAG", SnppCommand::Ktag},
};

// Characters of a command word that decide the command.
constexpr size_t kSignificant = 4;

struct ReplyEntry {
  SnppReply reply;
  const char *text;
};

// The reply table.  Texts are what the peers read, exactly.
constexpr ReplyEntry kReplies[] = {
    {SnppReply::Greeting, "220 SNPP Gateway Ready (Vireo.Version 1.4 Rev. 1)\r\n"},
    {SnppReply::PagerIdAccepted, "250 Pager ID Accepted\r\n"},
    {SnppReply::InvalidPagerId, "550 Error, Invalid Pager ID\r\n"},
    {SnppReply::MessageOk, "250 Message OK\r\n"},
    {SnppReply::MessageAlreadyEntered, "503 ERROR, Message Already Entered\r\n"},
    {SnppReply::ResetOk, "250 RESET OK\r\n"},
    {SnppReply::MessageSent, "250 Message Sent OK\r\n"},
    {SnppReply::Incomplete, "503 Error, Pager ID or Message Incomplete\r\n"},
    {SnppReply::MessageFailed, "554 Message Failed\r\n"},
    {SnppReply::Goodbye, "221 OK, Goodbye\r\n"},
    {SnppReply::NotImplemented, "500 Command Not Implemented, Try Again\r\n"},
    {SnppReply::AlternateArea, "250 Alternate Area Selected\r\n"},
    {SnppReply::DelayedOk, "250 Delayed Message OK\r\n"},
    {SnppReply::SubjectOk, "250 Message Subject OK\r\n"},
    {SnppReply::DataBegin, "354 Begin Input; End with <CRLF>'.'<CRLF>\r\n"},
    {SnppReply::DataAccepted, "250 DATA Accepted\r\n"},
    {SnppReply::TooManyErrors, "421 Too Many Errors, Goodbye\r\n"},
    {SnppReply::Help,
     "214 SNPP supported functions. \r\n"
     "214 ------------------------ \r\n"
     "214 HOLD YYMMDDHHMMSS [+/-GMTDiff] \r\n"
     "214 PAGE 5551212 5551234 foobar \r\n"
     "214 SUBJ The subject of the page \r\n"
     "214 MESS This is the message to send \r\n"
     "214 DATA - Enter message, the next lines will have data .<CRLF> ends \r\n"
     "214 SEND - Sends the page \r\n"
     "214 QUIT \r\n"
     "214 RESE - Resets session \r\n"
     "214 HELP \r\n"
     "250 End of Help Information\r\n"},
    {SnppReply::LoginAccepted, "250 Login Accepted\r\n"},
    {SnppReply::LoginFailed, "550 Error, Invalid Login\r\n"},
    {SnppReply::LoginRequired, "550 Error, Login Required\r\n"},
    {SnppReply::LevelOk, "250 Service Level OK\r\n"},
    {SnppReply::LevelInvalid, "550 Error, Invalid Service Level\r\n"},
    {SnppReply::AlertOk, "250 Alert Option OK\r\n"},
    {SnppReply::AlertInvalid, "550 Error, Invalid Alert Parameter\r\n"},
    {SnppReply::HoldInvalid, "550 Error, Invalid Delivery Date/Time\r\n"},
};

// Every reply has its row, at the index of its value.
constexpr bool RepliesInOrder() {
  for (size_t i = 0; i < sizeof kReplies / sizeof kReplies[0]; ++i) {
    if (static_cast<size_t>(kReplies[i].reply) != i) return false;
  }
  // The count check catches rows missing at the end, which the loop alone lets through: a table
  // stopping at AlertInvalid passes every index test.
  return sizeof kReplies / sizeof kReplies[0] == static_cast<size_t>(SnppReply::HoldInvalid) + 1;
}
static_assert(RepliesInOrder(), "kReplies must list every SnppReply in enum order");

bool IsBlankOrLineEnd(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool EndsToken(char c) {
  return c == ' ' || c == '\t' || c == '=' || c == '+' || c == ',' || c == '\r' || c == '\n';
}

// The tokenizer behind SnppNextToken and SnppNextWord: ends(c) says
// which characters end an unquoted token.
char *NextToken(char **cursor, bool (*ends)(char)) {
  // A null cursor, or one already cleared to null, gives null and changes nothing.
  if (cursor == nullptr || *cursor == nullptr) return nullptr;
  char *p = *cursor;
  while (*p != '\0' && IsBlankOrLineEnd(*p)) ++p;
  // The cursor is left on the NUL, so every later call returns null too.
  if (*p == '\0') {
    *cursor = p;
    return nullptr;
  }
  char *token;
  char *end;
  // The token starts after the opening quote, and the closing quote is overwritten below, so
  // neither quote is part of the token.
  if (*p == '"' || *p == '\'') {
    const char quote = *p;
    token = p + 1;
    end = token;
    while (*end != '\0' && *end != quote) ++end;
    if (*end == '\0') {
      // Unclosed: the token runs to the line end.
      end = token;
      while (*end != '\0' && *end != '\r' && *end != '\n') ++end;
    }
  } else {
    token = p;
    end = p;
    while (*end != '\0' && !ends(*end)) ++end;
  }
  // Example: '"a b",c' gives "a b" with the cursor on ",c"; the next call finds ',' at once and
  // returns the empty token "", leaving "c". At the text's end the cursor stays on the NUL instead
  // of stepping past it.
  if (*end != '\0') {
    *end = '\0';
    *cursor = end + 1;
  } else {
    *cursor = end;
  }
  return token;
}

}  // namespace

SnppCommand SnppFindCommand(const char *word) {
  if (word == nullptr) return SnppCommand::Unknown;
  // Stopping at a NUL within the first four characters also keeps the comparison below from
  // reading past a short word.
  for (size_t i = 0; i < kSignificant; ++i) {
    if (word[i] == '\0') return SnppCommand::Unknown;
  }
  for (const CommandEntry &entry : kCommands) {
    bool same = true;
    for (size_t i = 0; i < kSignificant && same; ++i) {
      // The table words are upper case, so upper-casing only the request byte makes the match
      // ignore case; the first matching row wins.
      same = std::toupper(static_cast<unsigned char>(word[i])) == entry.word[i];
    }
    if (same) return entry.command;
  }
  return SnppCommand::Unknown;
}

const char *SnppCommandWord(SnppCommand command) {
  for (const CommandEntry &entry : kCommands) {
    if (entry.command == command) return entry.word;
  }
  return "";
}

const char *SnppReplyText(SnppReply reply) {
  // There is no range check; the static_assert above guarantees a row for every reply up to
  // HoldInvalid.
  return kReplies[static_cast<size_t>(reply)].text;
}

char *SnppNextToken(char **cursor) {
  return NextToken(cursor, EndsToken);
}

char *SnppNextWord(char **cursor) {
  return NextToken(cursor, IsBlankOrLineEnd);
}

SnppLineEvent SnppLineAdd(SnppLineAssembler &a, char byte) {
  // The reset waits until the next byte so the caller can still read text after Line or Piece;
  // continued is true only when the previous hand-over was a Piece.
  if (a.handedOver) {
    a.continued = a.pieceHandedOver;
    a.length = 0;
    a.text[0] = '\0';
    a.handedOver = false;
  }
  // A NUL is dropped only after any pending reset, so it still starts the new buffer.
  if (byte == '\0') return SnppLineEvent::None;
  VIREO_CHECK(a.length < kSnppLineCapacity, "the line buffer was not handed over when full");
  a.text[a.length++] = byte;
  a.text[a.length] = '\0';
  if (byte == '\n') {
    a.handedOver = true;
    a.pieceHandedOver = false;
    return SnppLineEvent::Line;
  }
  // LF is tested first, so a line whose LF is its 300th byte is a Line. Example: a 650-byte line
  // gives Piece at 300, Piece at 600, then Line with the last 50 bytes; the last two are marked
  // continued.
  if (a.length >= kSnppLineCapacity) {
    a.handedOver = true;
    a.pieceHandedOver = true;
    return SnppLineEvent::Piece;
  }
  return SnppLineEvent::None;
}

void SnppLineReset(SnppLineAssembler &a) {
  // Zeroing clears handedOver and continued, so the next byte starts a fresh line.
  std::memset(&a, 0, sizeof a);
}
