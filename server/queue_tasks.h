// server/queue_tasks.h - the two queue threads of paged: AtQueueTask,
// which moves due AT entries into the NOW queue, and ChangedAtTask, which
// saves the AT queue to at.dat when it changed.
//
// Threads: each procedure is one thread of its own; both loop until
// s.stopEvent is posted, every wait going through the clock seam.
// Locking: AtQueuePass takes atLock per entry and nowLock (through
// QueuePage) inside it; it never holds atLock while it waits for the
// request service.
//
// ServerState written: s.at and the atChanged bit (through
// server/at_queue.h and server/at_file.h), the NOW queue (through
// QueuePage).
//
// Errors: AtQueuePass returns a count; the procedures return nothing.
#pragma once

#include "server/state.h"

// One scan of AtQueueTask: moves every due entry into the NOW queue
// (waiting up to 60 s for requestIdleEvent first, without holding
// atLock), clearing it whatever QueuePage returned, so a page for a
// recipient no longer in the directory, or one that finds the NOW queue
// full, is gone.  An entry deleted or replaced during the wait is left
// alone.  Stops early once s.stopEvent is posted.  Returns the number of
// entries taken out of the AT queue.
int AtQueuePass(ServerState &s);

// Thread procedures: loop until s.stopEvent is posted.  With debugMode,
// AtQueueTask prints "|" after each scan and ChangedAtTask "@" after each
// pause.  There is no last save when the saver stops.
void AtQueueTask(ServerState *s);    // AtQueuePass every 40 s
void ChangedAtTask(ServerState *s);  // SaveAtFile every 180 s
