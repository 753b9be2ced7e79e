// tools/modemsim/terminal.h - the paging terminals that stand behind the
// simulated modem's phone-book numbers, as state machines: bytes from the
// computer go in, bytes for the computer and page records come out
// through a SimSink.  No I/O and no clock of their own, so tests drive
// them from tables of byte exchanges.
//
// Kinds (see README.md for each dialogue):
//   tap     automatic TAP: CR -> "ID=", ESC PG1 <password> CR -> ACK CR and
//           ESC [p CR, blocks STX id CR msg CR ETX + 3 checksum chars + CR
//           -> ACK CR (or NAK / RS / ESC EOT / nothing as configured).
//   tapm    manual TAP: greeting line, "M" CR -> pager ID prompt, ID CR ->
//           message prompt, message CR -> accepted, next ID prompt.
//   ucp     UCP operation 30 frames -> positive ("/A/") or negative
//           ("/N/") acknowledgement frames.
//   script  "LOGIN:", "PAGER:", "MESSAGE:" prompts, "ACCEPTED"; "BYE" ends.
// numeric, busy, noanswer and nodialtone never connect; the modem plays
// them (modem.h).
//
// Threads: a Terminal belongs to the simulator's one thread.  Writes only
// the Terminal record.  Errors: none are returned; what the computer got
// wrong is answered the way the protocol answers it and told to the sink
// (Refused, Note).
#pragma once

#include <cstddef>
#include <ctime>

#include "tools/modemsim/phonebook.h"
#include "tools/modemsim/sim_text.h"

// Where terminals and the modem put what they produce.  The program
// writes it to the pseudo-terminal and the logs; tests record it.
class SimSink {
 public:
  virtual ~SimSink() = default;
  // Bytes for the computer; who names the speaker for the transcript
  // ("modem", "tap", "ucp" ...).
  virtual void Send(const char *who, const char *bytes, size_t length) = 0;
  // A page the terminal accepted (acknowledged to the computer).
  virtual void Page(const SimPage &page) = 0;
  // A page the terminal received but did not accept, and why.
  virtual void Refused(const SimPage &page, const char *reason) = 0;
  // A line of the call's story for the transcript ("log-on accepted").
  virtual void Note(const char *text) = 0;
};

constexpr size_t kTerminalBuffer = 16384;  // one block, frame or line being received
constexpr size_t kSimIdCapacity = 128;     // a pager ID kept between prompts

struct Terminal {
  const PhoneEntry *entry;       // the phone-book line that answered
  char number[kNumberCapacity];  // the number dialled (normalised)
  time_t connectTime;            // wall time of the connection (UCP time stamps)
  int state;                     // per kind; 0 right after TerminalConnect
  int count;                     // CRs, "M" lines or failed log-ins seen so far
  int pages;                     // blocks, frames or messages answered in this call
  bool hungUp;                   // the terminal ended the call: the modem drops the carrier
  char id[kSimIdCapacity];       // manual TAP and script: the pager ID awaiting its message
  size_t length;                 // bytes in buffer
  bool overflow;                 // the current block, frame or line did not fit
  char buffer[kTerminalBuffer];  // the block, frame or line being received
};

// Starts the terminal of entry on a new connection (sends its greeting or
// first prompt, if it has one).  entry must outlive the call.
void TerminalConnect(Terminal &t, const PhoneEntry &entry, const char *number, time_t now,
                     SimSink &sink);

// Feeds bytes from the computer to the connected terminal.  Afterwards
// t.hungUp tells the modem to end the call.
void TerminalInput(Terminal &t, const char *bytes, size_t length, SimSink &sink);

// The kinds, called by the two routines above.
void TapConnect(Terminal &t, SimSink &sink);
void TapInput(Terminal &t, const char *bytes, size_t length, SimSink &sink);
void TapManualConnect(Terminal &t, SimSink &sink);
void TapManualInput(Terminal &t, const char *bytes, size_t length, SimSink &sink);
void UcpConnect(Terminal &t, SimSink &sink);
void UcpInput(Terminal &t, const char *bytes, size_t length, SimSink &sink);
void ScriptConnect(Terminal &t, SimSink &sink);
void ScriptInput(Terminal &t, const char *bytes, size_t length, SimSink &sink);

// The TAP checksum of block[0, length) (STX through ETX): the sum of the
// 7-bit values, low 12 bits as three characters of 4 bits + 0x30, most
// significant first, into out[0..2].
void TapChecksumChars(const char *block, size_t length, char out[3]);

// The UCP checksum of text[0, length): the low 8 bits of the byte sum as
// two upper-case hexadecimal digits into out[0..1].
void UcpChecksumChars(const char *text, size_t length, char out[2]);
