// snpp/snpp_protocol.h - the words and replies of SNPP (RFC 1861) as the
// gateway pipit speaks them: the command table, the reply table with the
// exact texts its peers read, the tokenizer that splits a request line,
// and the line assembler that collects one request line across receives.
//
// Command words are matched on their first four characters, ignoring
// letter case, as RFC 1861 allows ("PAGEr", "HOLDuntil" and "page" are
// PAGE and HOLD); a word shorter than four characters is unknown.
//
// Owns: constant tables only.  Threads: stateless apart from the
// caller's SnppLineAssembler, which belongs to one connection thread;
// any thread may call these.  Writes no part of ServerState.  Errors:
// lookups return a value of the table (kUnknown for a word not in it);
// the tokenizer returns null when the text holds no further token.
#pragma once

#include <cstddef>

// One request line is collected in a buffer of this many bytes; a longer
// line is handed over in pieces of this size (see SnppLineAssembler).
constexpr size_t kSnppLineCapacity = 300;
// Bytes taken from the socket per receive.
constexpr size_t kSnppReceiveCapacity = 300;

// The command words of the table, in table order.
enum class SnppCommand {
  kPage,
  kMess,
  kRese,
  kSend,
  kQuit,
  kHelp,
  kData,
  kLogi,
  kLeve,
  kAler,
  kCove,
  kHold,
  kCall,
  kSubj,
  kTwoWay,
  kExpt,
  kNoQueue,
  kAckr,
  kRtyp,
  kMcre,
  kMsta,
  kKtag,
  kUnknown,  // not in the table
};

// The command of a request word: its first four characters compared with
// the first four of each table word, ignoring letter case.  Null, or a
// word shorter than four characters, gives kUnknown.
SnppCommand SnppFindCommand(const char *word);

// The table word of a command ("PAGE", "2WAY", "NOQUEUE"); "" for
// kUnknown.
const char *SnppCommandWord(SnppCommand command);

// Every reply the gateway sends.  SnppReplyText gives the text with its
// CR LF.
enum class SnppReply {
  kGreeting,               // 220 SNPP Gateway Ready (Vireo.Version 1.4 Rev. 1)
  kPagerIdAccepted,        // 250 Pager ID Accepted
  kInvalidPagerId,         // 550 Error, Invalid Pager ID
  kMessageOk,              // 250 Message OK
  kMessageAlreadyEntered,  // 503 ERROR, Message Already Entered
  kResetOk,                // 250 RESET OK
  kMessageSent,            // 250 Message Sent OK
  kIncomplete,             // 503 Error, Pager ID or Message Incomplete
  kMessageFailed,          // 554 Message Failed
  kGoodbye,                // 221 OK, Goodbye
  kNotImplemented,         // 500 Command Not Implemented, Try Again
  kAlternateArea,          // 250 Alternate Area Selected
  kDelayedOk,              // 250 Delayed Message OK
  kSubjectOk,              // 250 Message Subject OK
  kDataBegin,              // 354 Begin Input; End with <CRLF>'.'<CRLF>
  kDataAccepted,           // 250 DATA Accepted
  kTooManyErrors,          // 421 Too Many Errors, Goodbye
  kHelp,                   // the 214 help block and its 250 end line
  kLoginAccepted,          // 250 Login Accepted
  kLoginFailed,            // 550 Error, Invalid Login
  kLoginRequired,          // 550 Error, Login Required
  kLevelOk,                // 250 Service Level OK
  kLevelInvalid,           // 550 Error, Invalid Service Level
  kAlertOk,                // 250 Alert Option OK
  kAlertInvalid,           // 550 Error, Invalid Alert Parameter
  kHoldInvalid,            // 550 Error, Invalid Delivery Date/Time
};

// The text of a reply, ending in CR LF (the help block is several lines,
// each ending in CR LF).
const char *SnppReplyText(SnppReply reply);

// Splits the next token off the modifiable text at *cursor and moves
// *cursor past it.  Blanks, tabs, CR and LF before the token are
// skipped.  A token that starts with a double or single quote runs to the
// matching closing quote (blanks and separators included) and the quotes
// are not part of it; an unclosed quote runs to the line end (CR, LF or
// the end of the text).  Any other token ends at the first blank, tab,
// "=", "+", ",", CR, LF or the end of the text.  The character that ended
// the token is overwritten with a NUL and *cursor points after it, so
// *cursor is then the rest of the line.  Returns the token, which may be
// empty ("" between two separators, or an empty pair of quotes), or null
// when nothing but blanks and line ends is left.
char *SnppNextToken(char **cursor);

// As SnppNextToken, but an unquoted word ends only at a blank, tab, CR,
// LF or the end of the text (a password may hold "=", "+" or ",").
char *SnppNextWord(char **cursor);

// Collects the bytes of one request line.  A line is complete at its LF
// (kept, with any CR before it).  A line that does not fit the buffer is
// handed over in pieces of kSnppLineCapacity bytes: the caller sees
// kPiece for each full buffer and kLine for the last part, and
// `continued` says that the text handed over is not the start of its
// line.  NUL bytes are dropped: no request text can carry one.
struct SnppLineAssembler {
  char text[kSnppLineCapacity + 1];  // the line or piece so far, NUL-terminated
  size_t length;                     // bytes in text
  bool continued;                    // text continues a line handed over in part
  bool handedOver;                   // text was handed over: the next byte starts afresh
  bool pieceHandedOver;              // the last hand-over was a piece (line goes on)
};

enum class SnppLineEvent {
  kNone,   // the byte was stored; the line goes on
  kLine,   // text holds a complete line, LF included
  kPiece,  // text is full and holds no LF: part of a longer line
};

// Adds one received byte.  After kLine or kPiece the caller uses text and
// length before the next call, which starts the buffer afresh.
SnppLineEvent SnppLineAdd(SnppLineAssembler &assembler, char byte);

// Empties the assembler (a new connection).
void SnppLineReset(SnppLineAssembler &assembler);
