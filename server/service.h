// server/service.h - the named-pipe request service of paged: the ten
// NamePipesTask instances, HandleRequest and its replies, the log and
// queue listings and DeleteAt.  (The request builder of the GUI clients
// is server/page_form.h, so a client does not carry the pipe server.)
//
// Threads: ten NamePipesTask threads.  One request at a time is handled,
// from decoding its bytes to building its reply, under s.requestLock, so
// replies never mix; the thread copies the reply out, releases the lock
// and only then writes it to its client, so a client that does not read
// holds up nobody but itself.  The queues are reached through
// server/queue.h, server/now_queue.h and server/at_queue.h (atLock before
// nowLock).  requestIdleEvent is reset while a request is handled and
// posted once its reply is built.
//
// Connections: the pipe layer (platform/pipe.h) hands an instance only a
// client whose request has arrived, closes a connection that sends no
// complete request within kPipeIdleTimeoutMs (10 s), lets one remote host
// hold at most kPipeHostLimit (8) connections, and checks the remote pipe
// name before an instance is involved; so idle or hostile clients cannot
// take every instance.
//
// ServerState written: reply/replyLength (under requestLock), the NOW
// queue (through QueuePage), the AT queue and the atChanged bit (under
// atLock), requestIdleEvent.
//
// Errors: a request never fails as a call; what went wrong is the reply
// text ("ERR..." texts, "No log file\n", ...), as clients expect.
// HandleRequest returns a slot index or 0, -1 on failure; the thread
// procedure returns when its listener is shut down.
//
// Hostile input: a request shorter than its 88-byte head is answered
// "ERR: Request too short" and nothing else is done.  A messageLength
// that is negative or points past the bytes received is clamped to the
// bytes received (a negative one counts as 0); nothing is ever written
// outside the request buffer.  A name field without a NUL is cut to 31
// characters.  A group's member list is split on a working copy that
// holds the whole field.  Names are logged and listed through
// CopyPrintable (control characters as blanks), so a request never
// writes a log line of its own; queues keep them as sent.
//
// A request that changed the AT queue (a timed page, a delete) has
// at.dat saved (SaveChangedAtFile) before its reply is built and sent.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/pipe.h"
#include "server/request.h"
#include "server/state.h"

constexpr size_t kRequestBufferCapacity = 17000;  // one read of a request
constexpr int kPipeInstances = 10;

// Runs one request for one recipient and leaves the reply text and
// length in s.reply / s.replyLength.  Returns a queue slot number or 0
// on success, -1 on failure.  Caller holds requestLock.  A timed page
// whose message is longer than kAtMaxMessage (server/at_file.h) is cut to
// that length, so its at.dat record holds the same text as the entry.
// A group name is expanded by the caller (ServeRequest), not here.
int32_t HandleRequest(ServerState &s, const PageRequest &request, const char *recipient,
                      const char *message);

// Handles one received request message (group expansion included) and
// leaves the reply in s.reply.  Takes requestLock; resets and posts
// requestIdleEvent.  The same path NamePipesTask uses after a read.  With
// a group name every member runs HandleRequest in list order and the
// reply is the last member's; a group without members is answered "OK".
// When the request changed the AT queue, at.dat is saved before this
// returns (SaveChangedAtFile), so the reply never promises more than the
// disk holds.  ("ERR: Out of memory" when its work buffers cannot be
// had.)
void ServeRequest(ServerState &s, const uint8_t *data, size_t length);

// The ShowLog, ShowQueues and DeleteAt commands.  Caller holds
// requestLock.
//
// ShowLog: up to 1000 characters of the log file the server writes (the
// name from GetLogFileName: LogFileName when set, else log.txt), starting
// blockIndex + 1 thousands before its end (at 0 when that is before the
// start), CR LF read as LF.  "No log file\n" when it cannot be opened,
// "No data in log file\n" when nothing could be read there (also for a
// negative blockIndex).
void ShowLog(ServerState &s, int blockIndex);
// ShowQueues: the short (listType 0), full (>= 1) or totals-only (< 0)
// listing of both queues and the current time; AT entries are dated
// with ShownYearOf (the calendar year's last two digits).  A listing
// longer than the reply buffer is cut at its last line end that fits;
// nothing after that point (totals, time) is sent.  Takes atLock, then nowLock.
void ShowQueues(ServerState &s, int listType);
// DeleteAt: clears every AT entry whose due year (by calendar year:
// SameCalendarYear, so 26, 126 and 2026 match each other), month, day,
// hour and minute equal the request's non-zero ones and whose pager ID equals a
// non-empty recipient (case-sensitively).  Reply "OK".  Takes atLock.
void DeleteAt(ServerState &s, const PageRequest &request, const char *recipient);

// Thread procedure of one pipe instance: serves clients of listener until
// it is shut down.  number is 0..9 (unused).  Each thread owns a heap
// request buffer of kRequestBufferCapacity bytes and a reply buffer of
// kReplyCapacity bytes (the copy it writes); a longer message is
// handled on its first kRequestBufferCapacity bytes (the pipe layer drops
// the rest).  Returns when Accept
// reports the shutdown (a thread serving a client returns after that
// client closes), or at once when its buffer cannot be allocated.
void NamePipesTask(ServerState *s, PipeListener *listener, int number);
