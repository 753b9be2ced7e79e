// engine/tap.h - TAP paging: one page per call to a terminal that speaks
// the Telocator Alphanumeric Protocol in automatic mode.
//
// DoTapPage dials the current system, wakes the terminal with CRs until
// it prompts "ID=", logs on with ESC "PG1" TapPassWord CR, waits for the
// go-ahead ESC "[p" CR, takes the page, sends the block STX PageID CR
// message CR ETX with its three-character checksum and CR, and counts the
// page as delivered on ACK.  A NAK makes it send the block again (three
// sends in all); RS (the terminal refuses the page) or ESC EOT (the
// terminal ends the call) end the wait at once.  With debugMode the
// log-on is traced with the password masked.
//
// Threads: the dispatching thread only.  ServerState written: the NOW
// queue's head (TakeNextPage), currentPageId, currentName,
// currentMessage, mappedMessage, abortFlag (cleared at call set-up).
//
// Errors: DoTapPage returns 0 delivered or aborted, 1 on any failure;
// failures before the page is taken leave it queued.
#pragma once

#include <cstddef>

#include "server/state.h"

constexpr int kTapWakeUps = 12;       // CRs sent while waiting for "ID="
constexpr int kTapPromptSeconds = 1;  // wait for "ID=" after each CR
constexpr int kTapReplySeconds = 10;  // waits for ACK and go-ahead
constexpr int kTapBlockSends = 3;     // a block NAKed is sent again, three sends in all

// Delivers the head page of the NOW queue to the current system by TAP.
int DoTapPage(ServerState &s);

// Copies the NUL-terminated source into dest (capacity bytes), mapping
// each byte with MapTapChar when s's MapCodePage is CP850.  Returns 0, 1
// when the text was cut.
int MapTapMessage(const ServerState &s, char *dest, size_t capacity, const char *source);

// Code page 850's Danish-Norwegian letters to their ISO 646 national
// variant (å } Å ] æ { Æ [ ø | Ø \); every other byte unchanged.
unsigned char MapTapChar(unsigned char c);

// The three checksum characters of a block (STX through ETX): the sum of
// the 7-bit values, its low 12 bits as three 4-bit groups plus '0', most
// significant first.  dest receives them and a NUL.
void TapChecksum(const char *block, size_t length, char dest[4]);
