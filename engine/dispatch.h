// engine/dispatch.h - the front of the paging engine: the dispatch pass
// over the NOW queue, the choice of pager system and delivery method for
// the head page, the read side of the NOW queue and the head-page
// queries.
//
// DispatchPass sends pages from the head of the NOW queue until the queue
// is empty or a delivery fails; SendNextPage resolves the head page's
// person and system and calls the delivery procedure of the system's
// SystemType (every numeric pager goes through the system "Numeric").
// TakeNextPage removes the head page into the engine's buffers; the head
// queries resolve the head page's person and pager system with the
// directory's rules (common/config.h: FindPerson, SystemOfPerson).  The
// ring itself is server/now_queue.h's.
//
// ServerState written here: the NOW queue (through server/now_queue.h),
// currentSystem and takenPageSystem; the delivery procedures write the
// current-page buffers.  config is only read.
//
// Threads: the dispatching thread (paged's main thread).  Each queue
// routine takes nowLock itself, so the pipe threads may queue pages
// meanwhile; no lock is held while a delivery runs.
//
// Errors: DispatchPass and SendNextPage return 0 or the failing
// delivery's nonzero result; TakeNextPage returns 0 or 1 (empty); the
// head queries return an index or -1.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/state.h"

// Sends pages from the head of the NOW queue until it is empty or one
// fails.  Returns 0 when the queue was emptied or AbortFlag was raised
// (the queue is then cleared), else the failing delivery's result; the
// pages behind a failed one stay queued.
int DispatchPass(ServerState &s);

// Delivers the head page by its system's method.  A recipient not in the
// directory ("%t Error: Person not found in list\n") or without a system
// ("%t Error: System not found in list\n") is logged (log only), its page
// discarded, and 1 returned.  Else the delivery procedure's result.
int SendNextPage(ServerState &s);

// Takes the head page: copies its pageId, name and message (each cut to
// the destination capacity) and frees the slot.  Sets takenPageSystem to
// the head page's system first.  Returns 0 when a page was taken, 1 when
// the queue was empty (nothing written).
int TakeNextPage(ServerState &s, char *pageId, size_t pageIdCapacity, char *name,
                 size_t nameCapacity, char *message, size_t messageCapacity);

// NameEntry index of the head page (by name, else by PageID), or -1.
int32_t HeadRecipient(ServerState &s);
// PagerType of the head page's person (0 or 1), or -1.
int32_t HeadPagerType(ServerState &s);
// SystemEntry index serving the head page, or -1.
int32_t HeadSystem(ServerState &s);
// 1 when the head page is served by takenPageSystem, else 0 (also when
// no page waits or the head page has no system).
int SameSystemNext(ServerState &s);
// Drops every waiting page (the read index catches up with the write
// index).
void ClearNowQueue(ServerState &s);
