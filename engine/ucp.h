// engine/ucp.h - UCP paging: one operation 30 per call to a message
// centre.  (Placeholder until the UCP delivery lands: declarations only.)
//
// Threads: the dispatching thread only.  Errors: 0 delivered or aborted,
// nonzero on failure.
#pragma once

#include "server/state.h"

// Delivers the head page of the NOW queue to the current system by UCP.
int DoUCPPage(ServerState &s);
