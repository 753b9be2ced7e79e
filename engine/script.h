// engine/script.h - script paging: a user-written list of send and
// expect texts played over the modem.  (Placeholder until the script
// delivery lands: declarations only.)
//
// Threads: the dispatching thread only.  Errors: DoScr returns 0 when
// every expect text arrived or the delivery was aborted, 1 otherwise.
#pragma once

#include "server/state.h"

// Reads the script file into the script table.
void LoadScript(ServerState &s, const char *fileName);

// Plays the loaded script for the head page of the NOW queue.
int DoScr(ServerState &s);
