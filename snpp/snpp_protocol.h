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
// lookups return a value of the table (Unknown for a word not in it);
// the tokenizer returns null when the text holds no further token.
#pragma once

#include <cstddef>
#include <cstdint>

// One request line is collected in a buffer of this many bytes; a longer
// line is handed over in pieces of this size (see SnppLineAssembler).
constexpr size_t kSnppLineCapacity = 300;
// Bytes taken from the socket per receive.
constexpr size_t kSnppReceiveCapacity = 300;

// The command words of the table, in table order.
enum class SnppCommand : uint8_t {
  Page,
  Mess,
  Rese,
  Send,
  Quit,
  Help,
  Data,
  Logi,
  Leve,
  Aler,
  Cove,
  Hold,
  Call,
  Subj,
  TwoWay,
  Expt,
  NoQueue,
  Ackr,
  Rtyp,
  Mcre,
  Msta,
  Ktag,
  Unknown,  // not in the table
};

// The command of a request word: its first four characters compared with
// the first four of each table word, ignoring letter case.  Null, or a
// word shorter than four characters, gives SnppCommand::Unknown.
SnppCommand SnppFindCommand(const char *word);

// The table word of a command ("PAGE", "2WAY", "NOQUEUE"); "" for
// SnppCommand::Unknown.
const char *SnppCommandWord(SnppCommand command);

// Every reply the gateway sends.  SnppReplyText gives the text with its
// CR LF.
enum class SnppReply : uint8_t {
  Greeting,               // 220 SNPP Gateway Ready (Vireo.Version 1.4 Rev. 1)
  PagerIdAccepted,        // 250 Pager ID Accepted
  InvalidPagerId,         // 550 Error, Invalid Pager ID
  MessageOk,              // 250 Message OK
  MessageAlreadyEntered,  // 503 ERROR, Message Already Entered
  ResetOk,                // 250 RESET OK
  MessageSent,            // 250 Message Sent OK
  Incomplete,             // 503 Error, Pager ID or Message Incomplete
  MessageFailed,          // 554 Message Failed
  Goodbye,                // 221 OK, Goodbye
  NotImplemented,         // 500 Command Not Implemented, Try Again
  AlternateArea,          // 250 Alternate Area Selected
  DelayedOk,              // 250 Delayed Message OK
  SubjectOk,              // 250 Message Subject OK
  DataBegin,              // 354 Begin Input; End with <CRLF>'.'<CRLF>
  DataAccepted,           // 250 DATA Accepted
  TooManyErrors,          // 421 Too Many Errors, Goodbye
  Help,                   // the 214 help block and its 250 end line
  LoginAccepted,          // 250 Login Accepted
  LoginFailed,            // 550 Error, Invalid Login
  LoginRequired,          // 550 Error, Login Required
  LevelOk,                // 250 Service Level OK
  LevelInvalid,           // 550 Error, Invalid Service Level
  AlertOk,                // 250 Alert Option OK
  AlertInvalid,           // 550 Error, Invalid Alert Parameter
  HoldInvalid,            // 550 Error, Invalid Delivery Date/Time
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
// Piece for each full buffer and Line for the last part, and
// `continued` says that the text handed over is not the start of its
// line.  NUL bytes are dropped: no request text can carry one.
struct SnppLineAssembler {
  char text[kSnppLineCapacity + 1];  // the line or piece so far, NUL-terminated
  size_t length;                     // bytes in text
  bool continued;                    // text continues a line handed over in part
  bool handedOver;                   // text was handed over: the next byte starts afresh
  bool pieceHandedOver;              // the last hand-over was a piece (line goes on)
};

enum class SnppLineEvent : uint8_t {
  None,   // the byte was stored; the line goes on
  Line,   // text holds a complete line, LF included
  Piece,  // text is full and holds no LF: part of a longer line
};

// Adds one received byte.  After Line or Piece the caller uses text and
// length before the next call, which starts the buffer afresh.
SnppLineEvent SnppLineAdd(SnppLineAssembler &assembler, char byte);

// Empties the assembler (a new connection).
void SnppLineReset(SnppLineAssembler &assembler);
