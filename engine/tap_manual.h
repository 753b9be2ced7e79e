// engine/tap_manual.h - manual TAP paging: pages handed to a terminal
// through its operator dialogue, several per call.
//
// DoTapManualPage dials the current system, waits for the terminal's CR,
// selects manual mode with "M\r" (at most twice) until a prompt holding
// "RETURN" comes, then for each page at the head of the NOW queue that
// goes to the same system (SameSystemNext) writes the PageID and CR,
// waits for "RETURN", and writes the mapped message and CR.
//
// Threads: the dispatching thread only.  ServerState written: the NOW
// queue's head (TakeNextPage), currentPageId, currentName,
// currentMessage, mappedMessage, abortFlag (cleared at call set-up).
//
// Errors: returns 0 when the pages were handed over or the delivery was
// aborted, 1 on failure; failures before the first page is taken leave it
// queued, a missing message prompt loses the page just taken.
#pragma once

#include "server/state.h"

constexpr int kManualGreetingSeconds = 20;  // wait for the terminal's CR
constexpr int kManualModeTries = 2;         // "M\r" sent at most this often
constexpr int kManualModeSeconds = 3;       // wait for "RETURN" after "M\r"
constexpr int kManualPromptSeconds = 10;    // wait for "RETURN" after a PageID

// Delivers the head pages of the NOW queue that go to the current system.
int DoTapManualPage(ServerState &s);
