// snpp/snpp_session.h - one SNPP connection of the gateway pipit, as a
// state machine without sockets: received bytes go in, replies, page
// requests for paged and event lines come out through the caller's
// hooks.  The program puts a socket and the pipe to paged behind the
// hooks; the tests put recorders there.
//
// A session collects pager IDs (PAGE) and a message (MESS, or DATA lines
// up to a line of a single "."), and on SEND hands one PageRequest per
// pager ID to paged: timing Now, or AtTime when a HOLD applies to the
// ID.  Protocol errors are counted; at kSnppErrorLimit the session says
// "421 Too Many Errors, Goodbye" and ends.  RESE and a successful SEND
// empty the session (IDs, holds, message, DATA mode, error count); a
// login stays for the whole connection.
//
// Limits, and what happens beyond them (nothing is ever written past a
// field):
// - A command line longer than kSnppLineCapacity bytes (LF included) is
//   refused as a whole, after its LF has arrived: PAGE with "550 Error,
//   Invalid Pager ID", any other word with "500 Command Not Implemented,
//   Try Again"; both count as an error.  MESS is the exception: its text
//   is taken in pieces, like a DATA line, so a long one-line message
//   arrives whole.
// - A DATA line of any length is taken in pieces.
// - The message keeps its first kSnppMessageCapacity - 1 characters; the
//   rest is dropped (the reply does not change).
// - A pager ID longer than 31 characters, or holding a control
//   character, makes its PAGE line "550 Error, Invalid Pager ID" (an
//   error); none of the line's IDs is taken, since a cut ID would page
//   someone else.
// - A PAGE line that would take the session past kSnppMaxPagerIds IDs is
//   refused the same way.
//
// HOLD "YYMMDDHHMMSS [+/-GMT offset]" (also without the seconds): a year
// below 70 is 20YY; without an offset the time is the gateway's local
// time, with one (+HHMM, -HMM, +HH or -H, or +HH:MM) it is converted to
// the gateway's local time.  Seconds round the time up to the next
// minute, since paged keeps minutes and a hold means "not before".  An ID
// takes the HOLD in force when its PAGE line is read; an ID read before
// any HOLD takes the first HOLD that follows.  A HOLD that cannot be read
// is "550 Error, Invalid Delivery Date/Time" and an error.
//
// LOGI: with no users in SNPP.INI it is accepted whatever it carries and
// paging needs no login.  With users, PAGE and SEND before a successful
// LOGI get "550 Error, Login Required" (an error); a LOGI that does not
// match is "550 Error, Invalid Login" (an error) and ends an earlier
// login.  The debug echo of a LOGI line never shows its password.
//
// Threads: a session belongs to its connection thread alone.  Writes no
// part of ServerState.  Errors: SnppSessionReceive returns whether the
// connection goes on; everything the peer did wrong is a reply.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/request.h"
#include "snpp/snpp_protocol.h"
#include "snpp/snpp_settings.h"

constexpr int kSnppMaxPagerIds = 50;             // pager ID slots of a session
constexpr size_t kSnppPagerIdCapacity = 32;      // one pager ID, NUL included
constexpr size_t kSnppMessageCapacity = 3000;    // message text, NUL included
constexpr int kSnppErrorLimit = 5;               // errors that end a connection
constexpr uint8_t kSnppModeData = 0x01;          // modeFlags: DATA input mode
constexpr size_t kSnppPageReplyCapacity = 3000;  // reply bytes read from paged
constexpr int kSnppPipeTimeoutMs = 10000;        // one pipe transaction
constexpr int kSnppPipeTries = 3;                // transactions tried per pager ID

// A due time in the gateway's local time, as an AtTime request holds it.
struct SnppHoldTime {
  int32_t minute;  // 0-59
  uint8_t hour;    // 0-23
  uint8_t day;     // 1-31
  uint8_t month;   // 1-12
  uint16_t year;   // two digits, as users of page -a write it (paged reads <70 as 20YY)
};

// One pager ID of the session and the HOLD that applies to it.
struct SnppPagerSlot {
  char id[kSnppPagerIdCapacity];  // NUL-terminated, at most 31 characters
  bool held;                      // a HOLD applies: page as AtTime
  SnppHoldTime hold;              // when held
};

// What happens to the rest of a command line that arrives in pieces.
enum class SnppLinePhase : uint8_t {
  Normal,         // no line in pieces
  MessageGoesOn,  // a long MESS line: the pieces go to the message
  Refusing,       // a long line: dropped, `refusal` is the reply at its end
};

struct SnppSession {
  uint8_t record[kRequestRecordSize];   // the encoded PageRequest of a SEND
  PageRequest request;                  // its fields, filled only by SEND
  SnppPagerSlot ids[kSnppMaxPagerIds];  // pager IDs in the order given
  int32_t idCount;                      // slots in use
  uint8_t modeFlags;                    // kSnppModeData
  int32_t errorCount;                   // counted protocol errors
  char message[kSnppMessageCapacity];   // MESS text or DATA lines
  size_t messageLength;                 // characters in message
  bool loggedIn;                        // a LOGI matched (users configured)
  bool holdInForce;                     // a HOLD was read
  SnppHoldTime currentHold;             // the latest HOLD read
  SnppLineAssembler line;               // the request line being collected
  SnppLinePhase phase;                  // of a command line in pieces
  SnppReply refusal;                    // reply for a refused long line
  SnppCommand pieceCommand;             // command word of a line in pieces
  const SnppSettings *settings;         // SNPP.INI; not owned
};

// Where a session's output goes.  context is passed back to each hook.
struct SnppSessionHooks {
  void *context;
  // Sends length bytes of reply text to the peer.
  void (*reply)(void *context, const char *text, size_t length);
  // Hands one encoded PageRequest (length bytes) for pagerId to paged.
  // Returns 0 when paged accepted it (its reply began "OK"), else 1.
  int (*queuePage)(void *context, const char *pagerId, const uint8_t *record, size_t length);
  // A finished event line ("%t PIPIT: ..." expanded, ending "\n") to show
  // and log.
  void (*event)(void *context, const char *text);
  // Debug mode: the finished echo "in: <line>\n" of each received line
  // (a LOGI password replaced by "*****").  Null when debug is off.
  void (*debugLine)(void *context, const char *text);
};

// What the connection does after a receive.
enum class SnppSessionState : uint8_t {
  Open,    // go on receiving
  Closed,  // the session said goodbye: close the connection
};

// Prepares s (zero-filled first) for a new connection with settings
// (read-only, outliving the session) and sends the greeting.
void SnppSessionStart(SnppSession &s, const SnppSettings *settings, const SnppSessionHooks &hooks);

// Handles length received bytes, line by line, in order.  Returns Closed
// after the line that ended the session (QUIT, or the error that reached
// the limit); the bytes after that line are dropped.
SnppSessionState SnppSessionReceive(SnppSession &s, const char *data, size_t length,
                                    const SnppSessionHooks &hooks);

// Reads a HOLD argument ("YYMMDDHHMMSS", optional "+/-offset", blanks and
// the line end around them) into *out in the gateway's local time.
// Returns 0, or 1 when it cannot be read (*out unchanged).
int SnppParseHold(const char *argument, SnppHoldTime *out);
