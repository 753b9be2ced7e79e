// server/service.h - the named-pipe request service of paged: the ten
// NamePipesTask instances, HandleRequest and its replies, the log and
// queue listings, DeleteAt, and the library's request builder.
//
// Threads: ten NamePipesTask threads.  One request at a time is handled,
// from reading its bytes to writing its reply, under s.requestLock, so
// replies never mix; the queues are reached through server/queue.h (which
// takes atLock and nowLock, in that order).  requestIdleEvent is reset
// while a request is handled and posted after its reply is written.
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
// on success, -1 on failure.  Caller holds requestLock.
int32_t HandleRequest(ServerState &s, const PageRequest &request, const char *recipient,
                      const char *message);

// Handles one received request message (group expansion included) and
// leaves the reply in s.reply.  Takes requestLock; resets and posts
// requestIdleEvent.  The same path NamePipesTask uses after a read.
void ServeRequest(ServerState &s, const uint8_t *data, size_t length);

// The ShowLog, ShowQueues and DeleteAt commands.  Caller holds
// requestLock.
void ShowLog(ServerState &s, int blockIndex);
void ShowQueues(ServerState &s, int listType);
void DeleteAt(ServerState &s, const PageRequest &request, const char *recipient);

// Thread procedure of one pipe instance: serves clients of listener until
// it is shut down.  number is 0..9 (unused).
void NamePipesTask(ServerState *s, PipeListener *listener, int number);

// The page form the GUI clients keep for BuildAndSendRequest.
enum class FormTiming { Now, InMinutes, AtTime, Delete };
struct PageForm {
  const char *recipient;   // recipient text
  const char *message;     // message text
  const char *minutes;     // minutes text (InMinutes)
  const char *dateTime;    // "MM-DD-YY HH:MM" (AtTime, Delete)
  FormTiming timing;
};

// Builds a PageRequest from form and passes it to s.hooks.sendRequestHook.
// Returns 0 sent, 1 not sent (date or time missing).
int BuildAndSendRequest(ServerState &s, const PageForm &form);
