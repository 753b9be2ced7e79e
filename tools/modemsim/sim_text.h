// tools/modemsim/sim_text.h - how the modem simulator writes what it
// saw: bytes of a call for the transcript (control characters by name,
// <STX> <CR>), and one line per page a terminal accepted or refused
// (PAGE tap 5550001 id=1234 msg="Hello"), quoted so a test can read the
// exact bytes back.  Also the one rule that turns a dialled or listed
// telephone number into the form the phone book is searched by.
//
// Threads: stateless; any thread.  Writes only the caller's buffers.
// Errors: the writers return 0 when everything fitted, 1 when the output
// was cut at the capacity (always terminated).
#pragma once

#include <cstddef>

// One page as a terminal of the simulator received it.
struct SimPage {
  const char *kind;      // terminal kind name: "tap", "tapm", "ucp", "numeric", "script"
  const char *number;    // the phone-book number that was dialled (normalised)
  const char *id;        // the pager ID the computer sent (numeric: the number dialled)
  const char *message;   // the message bytes as received (UCP: decoded from hex)
  size_t messageLength;  // bytes of message (it may hold NUL from a UCP frame)
};

// Name of a control character for the transcript ("STX", "CR"), or
// nullptr for a byte that is shown as it is.
const char *ControlName(unsigned char c);

// Appends bytes to the text in out for the transcript: printable ASCII as
// itself, control characters as <NAME>, DEL as <DEL>, bytes from 0x80 as
// <xHH>.
int AppendShownBytes(char *out, size_t capacity, const char *bytes, size_t length);

// Appends bytes as a double-quoted text: \" and \\ for the quote and the
// backslash, \r \n \t, \xHH for every other byte below 0x20 or from 0x7F.
int AppendQuoted(char *out, size_t capacity, const char *bytes, size_t length);

// Writes one page line: "<verb> <kind> <number> id=<id> msg=<quoted>",
// and " reason=<quoted>" when reason is not null.  The id is written bare
// when it holds only letters, digits and - + . _, else quoted.
int FormatPageLine(char *out, size_t capacity, const char *verb, const SimPage &page,
                   const char *reason);

// The searchable form of a telephone number: the digits, * and # and the
// tone letters A to D (upper case) of text[0, length); blanks, dashes,
// dots and brackets are left out.
int NormaliseNumber(char *out, size_t capacity, const char *text, size_t length);
