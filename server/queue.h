// server/queue.h - queuing a page for now: QueuePage resolves a recipient
// (person, group, PageID) in the directory, splits the message by the
// recipient's MaxMessageLength (SplitMessage) and pushes one NOW-queue
// page per piece (server/now_queue.h).
//
// Threads: QueuePage runs on the pipe threads and on AtQueueTask.
// Locking: QueuePage takes nowLock for the whole call, so the pieces of
// one message (and of one group) stay next to each other in the ring.
// Lock order (server/state.h): requestLock -> atLock -> nowLock.
//
// ServerState written: the NOW queue.  The directory (s.config) is only
// read.
//
// Errors: QueuePage returns a slot index or -1; SplitMessage 0 or 1.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/state.h"

// Queues message for recipient in the NOW queue.  recipient is tried as
// a person's name, then a group (each member in list order gets the
// whole message), then a PageID.  Returns the slot index of the last
// piece queued (for a group: the last member's result), 0 for a group
// without members, or -1 when the recipient is unknown (nothing logged)
// or the queue filled up ("%t Error: Now queue is full\n" logged; pieces
// queued before stay).  With logging on, logs "%t Queued: Will page %s
// now\n" per piece (the recipient with control characters as blanks,
// CopyPrintable; the queued page keeps it as given).  When the recipient's system cannot be found
// the message is split at the default 230; the engine drops such a page later.  message is not
// changed.  Takes nowLock.
int32_t QueuePage(ServerState &s, const char *recipient, const char *message, bool logging);

// What QueuePageIfRoom returns when the NOW queue lacks room.
constexpr int32_t kQueueNoRoom = -2;

// As QueuePage, but all or nothing: when the NOW queue has no room for
// every piece of the page (for a group: every member's pieces) nothing is
// queued or logged and the result is kQueueNoRoom.  A page with more
// pieces than the ring can ever hold waits for an empty ring and is then
// queued as far as it fits, as QueuePage does.  Takes nowLock.  Used by
// the AT task, so a due page waits for room instead of being lost.
int32_t QueuePageIfRoom(ServerState &s, const char *recipient, const char *message, bool logging);

// The next piece of a message split at limit characters (clamped to
// 60..4000).  *cursor points into the message (null: no more pieces).
// A piece is cut at the last blank between limit - 1 and the floor
// (limit - 20, at least 60), dropping the blank; without one it is cut
// at the floor and no character is lost.  Returns 0 and sets
// *pieceStart/*pieceLength, advancing *cursor (null after the last
// piece); returns 1 when *cursor is null.  An empty text is one empty
// piece.  The text itself is never changed.
int SplitMessage(int limit, const char **cursor, const char **pieceStart, size_t *pieceLength);
