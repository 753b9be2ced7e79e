// engine/numeric.h - numeric paging: the pager's own number is dialled
// and the message digits are keyed as touch tones after five comma
// pauses ("ATDT <PageID>,,,,,<digits>\r").  Every numeric pager goes out
// through the pager system named "Numeric" (its port, line settings and
// modem initialisation); the PageID is the number dialled.
//
// There is no answer to wait for: after the dial string the engine waits
// 20 s, writes CR (the modem gives up the call attempt), pauses 500 ms
// and hangs up.  The wait ends early only on AbortFlag, or when the
// modem answers BUSY or NO DIALTONE: nobody was paged then, so the line
// "%t Error - Numeric page not sent (%s): %s" (the modem's answer and
// the name) is reported, nothing is written as paged, and the page stays
// queued for the next pass.
//
// The page is taken from the queue only once the call is over and was
// not refused: a port that cannot be opened (another program holds it,
// the device is missing) or a busy line leaves it at the head, so the
// main loop's back-off retries it.
//
// Digits: the characters 0 to 9 of the message, in order.  At most 39
// are dialled (the dial buffer of 40 bytes); a message with more sends
// the first 39 and reports "%t Numeric page to %s: %d digits dropped,
// the first 39 sent".  A message without digits dials the PageID and
// the pauses alone and still counts as paged.
//
// ServerState written: abortFlag (cleared at call set-up), the
// current-page fields and the NOW queue's head.
//
// Threads: the dispatching thread only.
//
// Errors: DoNumeric returns 0 when the digits were dialled (or the call
// was aborted), 1 when the queue was empty, the port did not open, or
// the line was busy or dead.
#pragma once

#include "server/state.h"

constexpr int kNumericDigitsCapacity = 40;   // dial digits and the NUL
constexpr long kNumericWaitMs = 20000;       // the wait after the dial string
constexpr long kNumericHangUpPauseMs = 500;  // between the final CR and the close

// Delivers the head page of the NOW queue through the system "Numeric".
int DoNumeric(ServerState &s);
