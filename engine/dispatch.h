// engine/dispatch.h - the read side of the NOW queue and the head-page
// queries of the paging engine.
//
// TakeNextPage removes the head page into the engine's buffers; the head
// queries resolve the head page's person and pager system with the
// directory's rules (common/config.h: FindPerson, SystemOfPerson).  The
// ring itself is server/now_queue.h's.  Delivery (DispatchPass and the
// protocols) plugs in here.
//
// ServerState written here: the NOW queue (through server/now_queue.h)
// and takenPageSystem; config is only read.
//
// Threads: the dispatching thread (paged's main thread).  Each routine
// takes nowLock itself, so the pipe threads may queue pages meanwhile.
//
// Errors: TakeNextPage returns 0 or 1 (empty); the head queries return
// an index or -1.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/state.h"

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
