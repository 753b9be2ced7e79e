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
// atLock) and clears it; a page for a recipient no longer in the
// directory is cleared too (it is gone).  A due page that the NOW queue
// has no room for, whole, stays in the AT queue for the next pass; the
// wait is logged once per entry ("%t Now queue is full: timed page for
// <name> waits in the AT queue\n", tracked in s.atWaitLogged).  An entry
// deleted or replaced during the wait is left alone.  Stops early once
// s.stopEvent is posted, and never moves an entry after that (checked
// under atLock), so a shutdown sees both queues still.  Returns the
// number of entries taken out of the AT queue.
int AtQueuePass(ServerState &s);

// At an orderly stop: moves every page waiting in the NOW queue, oldest
// first, into the AT queue as an entry due at once (the clock's now), its
// name, pager ID and message kept, so that SaveAtFile keeps it in at.dat
// and the AT task queues it again, in order, after the restart.  A page
// that finds no free AT entry is logged ("%t Error: AT queue is full -
// page for <name> not kept\n") and dropped.  Logs "%t Kept <n> pages of
// the NOW queue in the AT queue\n" when it kept any.  Call it once the
// AT task can no longer move entries (s.stopEvent posted).  Takes atLock,
// then nowLock.  Returns the number of pages kept.
int KeepNowPagesInAtQueue(ServerState &s);

// Thread procedures: loop until s.stopEvent is posted.  With debugMode,
// AtQueueTask prints "|" after each scan and ChangedAtTask "@" after each
// pause.  There is no last save when the saver stops.
void AtQueueTask(ServerState *s);    // AtQueuePass every 40 s
void ChangedAtTask(ServerState *s);  // SaveAtFile every 180 s
