// engine/ucp.h - UCP paging: one operation 30 (short message transfer)
// per call to a message centre that speaks UCP over a dial-up line.
//
// DoUCPPage sets up the call, dials the system's number, takes the head
// page, sends one frame
//   STX 00/LLLLL/O/30/<AdC>///1//0139////<AMsg>/<checksum> ETX
// and waits 15 s for "/A/" anywhere in the centre's answer.  AdC is the
// decimal digits of the PageID; AMsg is the message as upper-case hex
// pairs, with MapCodePage CP850 first mapped byte by byte (MapUcpChar);
// LLLLL counts from TRN through the checksum (AdC + AMsg + 31); the
// checksum is the low 8 bits of the byte sum from TRN through the slash
// after AMsg, as two upper-case hex digits.  Example: PageID 123 and the
// message HI give 00/00038/O/30/123///1//0139////4849/ and checksum 0C.
//
// ServerState written: abortFlag (cleared at the start of a call), the
// current-page fields, mappedMessage (the hex AMsg) and the NOW queue's
// head (TakeNextPage).  MapCodePage is read from the configuration.
//
// Threads: the dispatching thread (paged's main thread).  The helpers
// are stateless and may run anywhere.
//
// Errors: DoUCPPage returns 0 when the centre acknowledged the page (or
// the delivery was aborted) and 1 on failure: a port that cannot be
// opened or no CONNECT leaves the page queued; no "/A/" within 15 s
// reports "%t Error - System rejected pager" and the page is gone.
#pragma once

#include <cstddef>

#include "server/state.h"

constexpr int kUcpAckSeconds = 15;      // wait for "/A/" after the frame
constexpr long kUcpAfterDialMs = 1000;  // pause after dialling, connected or not
// Largest frame: STX, the fixed 29 characters of the text, a 31-digit
// AdC, the hex digits of a whole message (mappedMessage), the checksum,
// ETX and a NUL.
constexpr size_t kUcpFrameCapacity = kMappedCapacity + 100;

// Delivers the head page by UCP.  Results as above.
int DoUCPPage(ServerState &s);

// Copies the characters 0 to 9 of source into dest (capacity bytes,
// always terminated), in order; everything else is left out.  Returns 0,
// or 1 when dest was too small and digits were dropped.
int DigitsOnly(char *dest, size_t capacity, const char *source);

// The code page 850 (and ISO 8859-1 Danish-Norwegian) letters mapped to
// the single-byte codes of the receiving side; every other byte is
// returned unchanged.
unsigned char MapUcpChar(unsigned char c);

// Writes source as two upper-case hex digits per byte into dest
// (capacity bytes, always terminated), each byte first mapped with
// MapUcpChar when mapChars is true.  Returns 0, or 1 when dest was too
// small (only whole pairs are written).
int UcpHexMessage(char *dest, size_t capacity, const char *source, bool mapChars);

// Builds the whole frame (STX ... ETX, NUL-terminated) for the address
// adc and the encoded message amsg into frame.  Returns the frame's
// length in bytes, or 0 when it does not fit capacity.
size_t BuildUcpFrame(char *frame, size_t capacity, const char *adc, const char *amsg);
