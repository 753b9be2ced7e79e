// engine/script.h - script paging: a pager system of SystemType Script
// is driven by a user-written file of pairs, a text to send and a text to
// wait for, so that terminals none of the built-in protocols covers can
// be paged.
//
// Script file (read in text mode, CR LF as LF): lines alternate send text,
// expect text.  A line is read 69 characters at a time (the rest of a
// longer line is read as the next line); its line feed is cut off, except
// on a line that holds nothing but the line feed, which keeps it (so a
// line of exactly 69 characters is followed by a line holding only its
// line feed, which takes the next place in the pairs).  A file
// whose line count is odd ends on a pair with an empty expect text; one
// whose count is even and whose last line ends with a line feed gets a
// last pair with both texts empty (it sends and waits for nothing).
//
// Send-text escapes (SendScriptText): \n sends CR LF, \r CR, a backslash
// with anything else nothing; ^X sends X AND 0x1F (a caret ending the
// text sends one NUL); %d pauses 2000 ms, %i sends the PageID, %m the
// message unmapped (national letters as they are), %p the system's
// SystemPhoneNumber, % with anything else nothing.  The message is outside
// input: %m sends its control characters (CR, LF, ESC ..., DEL) as blanks,
// so that a line break in a message cannot end the terminal's message
// line and feed the rest to the dialogue as its next answer.  Expect texts: \r becomes CR when the
// file is loaded (any other backslash pair, or a backslash ending the line, is dropped); ^X is read
// as X AND 0x3F when waited for; received bytes compare on their low 7 bits.
//
// Limits: at most 100 pairs.  A file with more is refused as a whole
// (reported; nothing of it is played), since playing a cut script could
// hang up before the page was sent.  The empty pair that the rule above
// adds after a 200-line file ending with a line feed does not count.
//
// Outcomes of DoScr: the log line says whether the script sent both the
// PageID (%i) and the message (%m): "%t Paged: %s" or "%t Error Sending
// page."; the result is 1 when an expect text did not come within 60 s,
// or when the script did not send both, else 0.  A script that cannot be
// loaded is a set-up error: the page stays queued and DoScr returns 1
// without calling.
//
// ServerState written: script and scriptCount (LoadScript); the
// scriptSentId and scriptSentMessage flag bits, mappedMessage (the message
// as %m sends it), abortFlag (cleared at the start of a call), the
// current-page fields and the NOW queue's head (DoScr).
//
// Threads: the dispatching thread (paged's main thread); the table is
// rewritten by LoadScript just before each script page.
#pragma once

#include "server/state.h"

struct SerialPort;

constexpr int kScriptWaitSeconds = 60;   // wait for one expect text
constexpr long kScriptPauseMs = 2000;    // %d
constexpr size_t kScriptReadChars = 69;  // characters of one line read

// LoadScript results.  The failures are shown and logged as
// "%t Error opening up script file(%s)" and
// "%t Error: Script file(%s) has more than 100 pairs".
constexpr int kScriptLoaded = 0;
constexpr int kScriptCannotOpen = 1;
constexpr int kScriptTooLong = 2;

// Fills s.script and s.scriptCount from fileName.  Returns kScriptLoaded,
// or one of the failures above with scriptCount 0 (the failure is shown
// and logged).  With debugMode every line read is shown ("OUT: %s",
// "IN: %s").
int LoadScript(ServerState &s, const char *fileName);

// Sends one send text with its escapes (see above): ordinary characters
// and caret results one at a time, inserted texts whole.  %i and %m set
// scriptSentId and scriptSentMessage.
void SendScriptText(ServerState &s, SerialPort *port, const char *text);

// Delivers the head page by playing the loaded script.  Results as in
// the header comment.
int DoScr(ServerState &s);
