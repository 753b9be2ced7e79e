// server/now_queue.h - the NOW queue: the ring of kNowSlots PageItems in
// s.now, of which at most kNowSlots - 1 wait (the ring counts as full one
// slot before the read index).
//
// This module is the only one that knows the ring's layout: the read
// index (oldest waiting page), the write index (slot of the next page),
// how both wrap, and the walk from the oldest page to the newest.
// Queuing (server/queue.h), dispatch (engine/dispatch.h), the main loop
// and the queue listing of the request service all go through it.
//
// Threads: the pipe threads and AtQueueTask push (through QueuePage); the
// dispatching main thread takes; the request service walks the waiting
// pages for its listing.
//
// Locking: every routine whose name ends in "Locked" needs s.nowLock held
// by the caller (checked in every build); NowQueueCount takes it itself.
// Lock order (server/state.h): requestLock -> atLock -> nowLock.
//
// ServerState written: s.now only (slots and both indexes).
//
// Errors: NowPushLocked returns the slot written or -1 when the ring is
// full; NowTakeLocked 0 or 1 (empty); NowPageLocked a page or null.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/state.h"

// Pages waiting.
int NowCountLocked(const ServerState &s);

// True when no page waits.
bool NowEmptyLocked(const ServerState &s);

// True when one more page would not fit (kNowSlots - 1 wait).
bool NowFullLocked(const ServerState &s);

// Writes one page into the next slot: name and pageId cut to their
// fields, the first messageLength characters of message (stopping early
// at a NUL, cut to the field).  Returns the slot index written, or -1
// when the ring is full (nothing written).
int32_t NowPushLocked(ServerState &s, const char *name, const char *pageId, const char *message,
                      size_t messageLength);

// The position-th waiting page, 0 being the oldest (the head); null when
// fewer than position + 1 pages wait.
const PageItem *NowPageLocked(const ServerState &s, int position);

// Takes the head page: copies its pageId, name and message (each cut to
// its destination's capacity), empties the slot's texts and frees it.
// Returns 0, or 1 when no page waits (nothing written).
int NowTakeLocked(ServerState &s, char *pageId, size_t pageIdCapacity, char *name,
                  size_t nameCapacity, char *message, size_t messageCapacity);

// Drops every waiting page (the read index catches up with the write
// index; the slots keep their texts until they are written again).
void NowClearLocked(ServerState &s);

// Drops every waiting page and makes slot (0 .. kNowSlots - 1) the one
// the next page takes, so a test can make the ring wrap where it wants.
void NowRestartLocked(ServerState &s, int32_t slot);

// Pages waiting; takes nowLock.
int NowQueueCount(ServerState &s);
