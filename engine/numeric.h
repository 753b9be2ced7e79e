// engine/numeric.h - numeric paging: the pager's number dialled and the
// message digits keyed as touch tones.  (Placeholder until the numeric
// delivery lands: declarations only.)
//
// Threads: the dispatching thread only.  Errors: 0 dialled or aborted,
// 1 on failure.
#pragma once

#include "server/state.h"

// Delivers the head page of the NOW queue through the system "Numeric".
int DoNumeric(ServerState &s);
