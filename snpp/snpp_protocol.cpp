#include "snpp/snpp_protocol.h"

#include <cctype>
#include <cstring>

namespace {

struct CommandEntry {
  const char *word;
  SnppCommand command;
};

// The command table, in the order the gateway has always listed it.
constexpr CommandEntry kCommands[] = {
    {"PAGE", SnppCommand::kPage},       {"MESS", SnppCommand::kMess},
    {"RESE", SnppCommand::kRese},       {"SEND", SnppCommand::kSend},
    {"QUIT", SnppCommand::kQuit},       {"HELP", SnppCommand::kHelp},
    {"DATA", SnppCommand::kData},       {"LOGI", SnppCommand::kLogi},
    {"LEVE", SnppCommand::kLeve},       {"ALER", SnppCommand::kAler},
    {"COVE", SnppCommand::kCove},       {"HOLD", SnppCommand::kHold},
    {"CALL", SnppCommand::kCall},       {"SUBJ", SnppCommand::kSubj},
    {"2WAY", SnppCommand::kTwoWay},     {"EXPT", SnppCommand::kExpt},
    {"NOQUEUE", SnppCommand::kNoQueue}, {"ACKR", SnppCommand::kAckr},
    {"RTYP", SnppCommand::kRtyp},       {"MCRE", SnppCommand::kMcre},
    {"MSTA", SnppCommand::kMsta},       {"KTAG", SnppCommand::kKtag},
};

// Characters of a command word that decide the command.
constexpr size_t kSignificant = 4;

struct ReplyEntry {
  SnppReply reply;
  const char *text;
};

// The reply table.  Texts are what the peers read, exactly.
constexpr ReplyEntry kReplies[] = {
    {SnppReply::kGreeting, "220 SNPP Gateway Ready (Vireo.Version 1.4 Rev. 1)\r\n"},
    {SnppReply::kPagerIdAccepted, "250 Pager ID Accepted\r\n"},
    {SnppReply::kInvalidPagerId, "550 Error, Invalid Pager ID\r\n"},
    {SnppReply::kMessageOk, "250 Message OK\r\n"},
    {SnppReply::kMessageAlreadyEntered, "503 ERROR, Message Already Entered\r\n"},
    {SnppReply::kResetOk, "250 RESET OK\r\n"},
    {SnppReply::kMessageSent, "250 Message Sent OK\r\n"},
    {SnppReply::kIncomplete, "503 Error, Pager ID or Message Incomplete\r\n"},
    {SnppReply::kMessageFailed, "554 Message Failed\r\n"},
    {SnppReply::kGoodbye, "221 OK, Goodbye\r\n"},
    {SnppReply::kNotImplemented, "500 Command Not Implemented, Try Again\r\n"},
    {SnppReply::kAlternateArea, "250 Alternate Area Selected\r\n"},
    {SnppReply::kDelayedOk, "250 Delayed Message OK\r\n"},
    {SnppReply::kSubjectOk, "250 Message Subject OK\r\n"},
    {SnppReply::kDataBegin, "354 Begin Input; End with <CRLF>'.'<CRLF>\r\n"},
    {SnppReply::kDataAccepted, "250 DATA Accepted\r\n"},
    {SnppReply::kTooManyErrors, "421 Too Many Errors, Goodbye\r\n"},
    {SnppReply::kHelp,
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
    {SnppReply::kLoginAccepted, "250 Login Accepted\r\n"},
    {SnppReply::kLoginFailed, "550 Error, Invalid Login\r\n"},
    {SnppReply::kLoginRequired, "550 Error, Login Required\r\n"},
    {SnppReply::kLevelOk, "250 Service Level OK\r\n"},
    {SnppReply::kLevelInvalid, "550 Error, Invalid Service Level\r\n"},
    {SnppReply::kAlertOk, "250 Alert Option OK\r\n"},
    {SnppReply::kAlertInvalid, "550 Error, Invalid Alert Parameter\r\n"},
    {SnppReply::kHoldInvalid, "550 Error, Invalid Delivery Date/Time\r\n"},
};

// Every reply has its row, at the index of its value.
constexpr bool RepliesInOrder() {
  for (size_t i = 0; i < sizeof kReplies / sizeof kReplies[0]; ++i) {
    if (static_cast<size_t>(kReplies[i].reply) != i) return false;
  }
  return sizeof kReplies / sizeof kReplies[0] == static_cast<size_t>(SnppReply::kHoldInvalid) + 1;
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
  if (cursor == nullptr || *cursor == nullptr) return nullptr;
  char *p = *cursor;
  while (*p != '\0' && IsBlankOrLineEnd(*p)) ++p;
  if (*p == '\0') {
    *cursor = p;
    return nullptr;
  }
  char *token;
  char *end;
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
  if (word == nullptr) return SnppCommand::kUnknown;
  for (size_t i = 0; i < kSignificant; ++i) {
    if (word[i] == '\0') return SnppCommand::kUnknown;
  }
  for (const CommandEntry &entry : kCommands) {
    bool same = true;
    for (size_t i = 0; i < kSignificant && same; ++i) {
      same = std::toupper(static_cast<unsigned char>(word[i])) == entry.word[i];
    }
    if (same) return entry.command;
  }
  return SnppCommand::kUnknown;
}

const char *SnppCommandWord(SnppCommand command) {
  for (const CommandEntry &entry : kCommands) {
    if (entry.command == command) return entry.word;
  }
  return "";
}

const char *SnppReplyText(SnppReply reply) {
  return kReplies[static_cast<size_t>(reply)].text;
}

char *SnppNextToken(char **cursor) {
  return NextToken(cursor, EndsToken);
}

char *SnppNextWord(char **cursor) {
  return NextToken(cursor, IsBlankOrLineEnd);
}

SnppLineEvent SnppLineAdd(SnppLineAssembler &a, char byte) {
  if (a.handedOver) {
    a.continued = a.pieceHandedOver;
    a.length = 0;
    a.text[0] = '\0';
    a.handedOver = false;
  }
  if (byte == '\0') return SnppLineEvent::kNone;
  a.text[a.length++] = byte;
  a.text[a.length] = '\0';
  if (byte == '\n') {
    a.handedOver = true;
    a.pieceHandedOver = false;
    return SnppLineEvent::kLine;
  }
  if (a.length >= kSnppLineCapacity) {
    a.handedOver = true;
    a.pieceHandedOver = true;
    return SnppLineEvent::kPiece;
  }
  return SnppLineEvent::kNone;
}

void SnppLineReset(SnppLineAssembler &a) {
  std::memset(&a, 0, sizeof a);
}
