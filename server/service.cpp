#include "server/service.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>

#include "common/check.h"
#include "common/clock.h"
#include "common/format.h"
#include "common/text.h"
#include "common/textfile.h"
#include "server/at_file.h"
#include "server/at_queue.h"
#include "server/now_queue.h"
#include "server/queue.h"

namespace {

constexpr int kLogBlock = 1000;  // characters of one ShowLog block

// Everything one request needs besides ServerState.  About 34 KB, so it
// lives on the heap: allocated once per NamePipesTask thread, or once per
// ServeRequest call.
struct RequestWorkspace {
  uint8_t buffer[kRequestBufferCapacity];  // the bytes of one read
  PageRequest request;                     // the decoded request
  char member[kMemberListCapacity + 1];    // one member of a group being expanded
  char reply[kReplyCapacity];              // this thread's copy of the reply it sends
};

void CheckRequestLock(const ServerState &s) {
  VIREO_CHECK(s.requestLock.HeldByMe(), "a request is handled without requestLock");
}

void SetReply(ServerState &s, const char *text) {
  CopyField(s.reply, sizeof s.reply, text);
  s.replyLength = static_cast<int32_t>(BoundedLength(s.reply, sizeof s.reply));
}

// Appends whole chunks of a listing to the reply buffer.  A chunk that
// does not fit ends the listing: the reply is cut back to its last line
// end and nothing more is appended, so a client never gets half a line.
class ReplyWriter {
 public:
  explicit ReplyWriter(ServerState &state) : s_(state) {}

  [[gnu::format(printf, 2, 3)]] void Append(const char *format, ...) {
    if (full_) return;
    va_list args;
    va_start(args, format);
    size_t room = sizeof s_.reply - used_;
    int n = std::vsnprintf(s_.reply + used_, room, format, args);
    va_end(args);
    if (n < 0) return;
    // vsnprintf keeps one byte for its NUL: a chunk fits when n < room.
    if (static_cast<size_t>(n) >= room) {
      Cut();
      return;
    }
    used_ += static_cast<size_t>(n);
  }

  // Appends text that is already finished (no format).
  void AppendText(const char *text) { Append("%s", text); }

  // Sets the reply length to what was written.
  void Finish() { s_.replyLength = static_cast<int32_t>(used_); }

 private:
  void Cut() {
    full_ = true;
    while (used_ > 0 && s_.reply[used_ - 1] != '\n') --used_;
  }

  ServerState &s_;
  size_t used_ = 0;
  bool full_ = false;
};

// A queue's name field as listed: cut at its field, control characters
// as blanks.
void CopyPrintableField(char (&shown)[kNameCapacity], const char (&field)[kNameCapacity]) {
  char name[kNameCapacity];
  CopyFieldN(name, sizeof name, field, sizeof field);
  CopyPrintable(shown, sizeof shown, name);
}

// Takes a free AT entry and fills it.  Returns its index, or -1 after
// logging the full queue and setting the reply.
int32_t QueueAtEntry(ServerState &s, const char *recipient, const char *pageId, const char *message,
                     const DueTime &due) {
  int index;
  {
    std::lock_guard<CheckedMutex> hold(s.atLock);
    index = FirstFreeAtEntryLocked(s);
    if (index >= 0) FillAtEntryLocked(s, index, recipient, pageId, message, due);
  }
  if (index < 0) {
    ShowAndLog("%t Error: At queue is full\n");
    SetReply(s, "ERR: At queue is full");
    return -1;
  }
  return index;
}

// The pager ID a page command queues a timed page with: for
// PageKnownName the person's (null when recipient is no person), for
// PageAsGiven the recipient itself, for Page (and any unknown command)
// the person's when recipient is one, else the recipient itself.
const char *PageIdForCommand(const ServerState &s, int16_t command, const char *recipient) {
  const char *pageId = PageIdOfName(s.config, recipient);
  switch (command) {
    case kCommandPageKnownName:
      return pageId;
    case kCommandPageAsGiven:
      return recipient;
    default:
      return pageId != nullptr ? pageId : recipient;
  }
}

// When an AtTime request is due: its fields as sent.
DueTime DueAtRequestTime(const PageRequest &request) {
  DueTime due{};
  due.minute = request.minute;
  due.hour = request.hour;
  due.day = request.day;
  due.month = request.month;
  due.year = request.year;
  return due;
}

// When an InMinutes page is due: local time minutes from the clock's now,
// the year as years since 1900.
DueTime DueInMinutes(int32_t minutes) {
  return DueTimeOf(CurrentClock().Now() + static_cast<time_t>(minutes) * 60);
}

int32_t QueueNowPage(ServerState &s, const char *recipient, const char *message) {
  int32_t slot = QueuePage(s, recipient, message, true);
  if (slot < 0) SetReply(s, "ERR: Invalid name or Now queue is full");
  return slot;
}

int32_t QueueAtTimePage(ServerState &s, const PageRequest &request, const char *recipient,
                        const char *pageId, const char *message) {
  char stamp[kTimestampCapacity];
  FormatText(stamp, sizeof stamp, "%t");
  int32_t index = QueueAtEntry(s, recipient, pageId, message, DueAtRequestTime(request));
  if (index < 0) return -1;
  // The minute as two digits at least (5 prints as 05).  "%2.2d" is
  // "%02.2d" without the zero flag that a precision makes redundant.
  char shown[kRecipientCapacity];
  CopyPrintable(shown, sizeof shown, recipient);
  char line[kMessageLineCapacity];
  std::snprintf(line, sizeof line, "%s Queued: Will page %s at %d-%d-%d %d:%2.2d\n", stamp, shown,
                static_cast<int>(request.month), static_cast<int>(request.day),
                static_cast<int>(request.year), static_cast<int>(request.hour),
                static_cast<int>(request.minute));
  ShowAndLogText(line);
  return index;
}

int32_t QueueInMinutesPage(ServerState &s, const PageRequest &request, const char *recipient,
                           const char *pageId, const char *message) {
  char stamp[kTimestampCapacity];
  FormatText(stamp, sizeof stamp, "%t");
  DueTime due = DueInMinutes(request.minute);
  DebugPrint(s, ":Min=%ld:", static_cast<long>(request.minute));
  int32_t index = QueueAtEntry(s, recipient, pageId, message, due);
  if (index < 0) return -1;
  char shown[kRecipientCapacity];
  CopyPrintable(shown, sizeof shown, recipient);
  char line[kMessageLineCapacity];
  std::snprintf(line, sizeof line, "%s Queued: Will delay page of %s till %d-%d-%2d %d:%2.2d\n",
                stamp, shown, due.month, due.day, ShownYearOf(due.year), due.hour, due.minute);
  ShowAndLogText(line);
  return index;
}

// Runs one received request: decode, group expansion, HandleRequest per
// recipient.  Caller holds requestLock; resets requestIdleEvent but
// leaves posting it to the caller, who posts once the reply is built.
void ServeLocked(ServerState &s, RequestWorkspace &ws, const uint8_t *data, size_t length) {
  CheckRequestLock(s);
  s.requestIdleEvent.Reset();
  PageRequest &request = ws.request;
  if (DecodePageRequest(data, length, &request) != 0) {
    SetReply(s, "ERR: Request too short");
    return;
  }
  // A group without members runs no HandleRequest; it is answered "OK",
  // like the other requests that queue nothing.
  SetReply(s, "OK");
  int group = FindGroupByName(s.config, request.name);
  if (group < 0) {
    HandleRequest(s, request, request.name, request.message);
  } else {
    size_t cursor = 0;
    while (NextGroupMember(s.config.groups[static_cast<size_t>(group)], &cursor, ws.member,
                           sizeof ws.member) == 0) {
      HandleRequest(s, request, ws.member, request.message);
    }
  }
  // A timed page or a delete is on disk before its reply goes out.
  SaveChangedAtFile(s);
}

// The NOW part of the queue listing.  Caller holds nowLock.
void ListNowQueueLocked(ServerState &s, ReplyWriter &out, int listType) {
  const bool full = listType >= 1;
  const int count = NowCountLocked(s);
  if (full && count == 0) {
    out.AppendText("NOW Queue is Empty\n\n");
    return;
  }
  if (full) {
    out.AppendText("NOW Queue List\n--------------\n     ID\n  -------------------\n");
    const bool debug = FlagSet(s, kFlagDebugMode);
    for (int i = 0; i < count; ++i) {
      const PageItem &item = *NowPageLocked(s, i);
      char name[kNameCapacity];
      CopyPrintableField(name, item.name);
      out.Append("  %s\n", name);
      if (debug) {
        char dump[208];
        HexDump(dump, sizeof dump, item.message, BoundedLength(item.message, sizeof item.message));
        out.AppendText(dump);
      }
    }
  }
  if (listType == 0) {
    out.Append("Total pages in NOW Queue: %d\n\n", count);
  } else {
    out.Append("  -------------------\n  Total: %d\n\n", count);
  }
}

// The AT part of the queue listing.  Caller holds atLock.
void ListAtQueueLocked(ServerState &s, ReplyWriter &out, int listType) {
  const bool full = listType >= 1;
  const int count = AtCountLocked(s);
  if (full && count == 0) {
    out.AppendText("AT Queue is Empty\n");
    return;
  }
  if (full) {
    out.AppendText(
        "AT Queue List\n-------------\n  Date   Time    ID\n  ---------------------------------\n");
    for (const AtEntry &entry : s.at) {
      if (entry.inUse == 0) continue;
      char name[kNameCapacity];
      CopyPrintableField(name, entry.name);
      out.Append("  %d-%d-%d %d:%2.2d   %s\n", entry.due.month, entry.due.day,
                 ShownYearOf(entry.due.year), entry.due.hour, entry.due.minute, name);
    }
  }
  if (listType == 0) {
    out.Append("Total pages in AT Queue: %d\n", count);
  } else {
    out.Append("  ---------------------------------\n  Total: %d\n", count);
  }
}

void AppendCurrentTime(ReplyWriter &out) {
  struct tm now = LocalNow();
  char when[64];
  if (std::strftime(when, sizeof when, "\nCurrent time is: %m-%d-%y %H:%M:%S\n", &now) == 0) {
    when[0] = '\0';
  }
  out.AppendText(when);
}

}  // namespace

int32_t HandleRequest(ServerState &s, const PageRequest &request, const char *recipient,
                      const char *message) {
  CheckRequestLock(s);
  DebugPrintPage(s, recipient, message);
  SetReply(s, "OK");

  switch (request.command) {
    case kCommandShowLog:
      ShowLog(s, request.option);
      return 0;
    case kCommandShowQueues:
      ShowQueues(s, request.option);
      return 0;
    case kCommandDeleteAt:
      DeleteAt(s, request, recipient);
      return 0;
    default:
      break;  // the page commands (and every unknown one, read as Page)
  }

  const char *pageId = PageIdForCommand(s, request.command, recipient);
  if (pageId == nullptr) {
    SetReply(s, "ERR - Name not valid");
    return -1;
  }
  switch (request.timing) {
    case kTimingNow:
      return QueueNowPage(s, recipient, message);
    case kTimingAtTime:
      return QueueAtTimePage(s, request, recipient, pageId, message);
    case kTimingInMinutes:
      return QueueInMinutesPage(s, request, recipient, pageId, message);
    default:
      return -1;  // unknown timing: nothing done, the reply stays "OK"
  }
}

void ServeRequest(ServerState &s, const uint8_t *data, size_t length) {
  std::unique_ptr<RequestWorkspace> ws(new (std::nothrow) RequestWorkspace);
  std::lock_guard<CheckedMutex> hold(s.requestLock);
  if (ws == nullptr) {
    s.requestIdleEvent.Reset();
    SetReply(s, "ERR: Out of memory");
  } else {
    ServeLocked(s, *ws, data, length);
  }
  s.requestIdleEvent.Post();
}

void ShowLog(ServerState &s, int blockIndex) {
  CheckRequestLock(s);
  char fileName[kLogFileNameCapacity];
  GetLogFileName(fileName, sizeof fileName);
  TextReader log;
  int error = log.Open(fileName);
  if (error == EISDIR) {
    SetReply(s, "No data in log file\n");  // a folder opens but holds no text
    return;
  }
  if (error != 0) {
    SetReply(s, "No log file\n");
    return;
  }
  long long length = log.Size();
  // 64-bit arithmetic: a block index near INT_MAX must not overflow.
  long long start = length - (static_cast<long long>(blockIndex) + 1) * kLogBlock;
  if (start < 0) start = 0;
  size_t got = 0;
  if (length > 0 && start < length && log.Seek(start) == 0) {
    // Text mode: a CR standing before an LF is dropped, so a log written
    // on DOS reads the same.
    for (int c = log.GetChar(); c != EOF && got < kLogBlock; c = log.GetChar()) {
      s.reply[got++] = static_cast<char>(c);
    }
  }
  if (got == 0) {
    SetReply(s, "No data in log file\n");
    return;
  }
  s.replyLength = static_cast<int32_t>(got);
}

void ShowQueues(ServerState &s, int listType) {
  CheckRequestLock(s);
  ReplyWriter out(s);
  std::lock_guard<CheckedMutex> holdAt(s.atLock);
  {
    std::lock_guard<CheckedMutex> holdNow(s.nowLock);
    ListNowQueueLocked(s, out, listType);
  }
  ListAtQueueLocked(s, out, listType);
  AppendCurrentTime(out);
  out.Finish();
}

void DeleteAt(ServerState &s, const PageRequest &request, const char *recipient) {
  CheckRequestLock(s);
  const size_t recipientLength = recipient != nullptr ? std::strlen(recipient) : 0;
  std::lock_guard<CheckedMutex> hold(s.atLock);
  for (int i = 0; i < kAtSlots; ++i) {
    const AtEntry &entry = s.at[static_cast<size_t>(i)];
    if (entry.inUse == 0) continue;
    // A zero field (and an empty recipient) matches every entry.
    // The year by its calendar year, however either side wrote it, so the
    // date a listing shows deletes that page.
    if (request.year != 0 && !SameCalendarYear(request.year, entry.due.year)) continue;
    if (request.month != 0 && request.month != entry.due.month) continue;
    if (request.day != 0 && request.day != entry.due.day) continue;
    if (request.hour != 0 && request.hour != entry.due.hour) continue;
    if (request.minute != 0 && request.minute != entry.due.minute) continue;
    if (recipientLength > 0) {
      // Case-sensitive, against the pager ID the entry was queued with.
      size_t idLength = BoundedLength(entry.pageId, sizeof entry.pageId);
      if (idLength != recipientLength || std::memcmp(entry.pageId, recipient, idLength) != 0) {
        continue;
      }
    }
    ClearAtEntryLocked(s, i);
  }
  SetReply(s, "OK");
}

void NamePipesTask(ServerState *s, PipeListener *listener, int number) {
  (void)number;
  std::unique_ptr<RequestWorkspace> ws(new (std::nothrow) RequestWorkspace);
  if (ws == nullptr) return;  // this instance cannot serve; the others go on

  PipeConnection conn;
  if (listener->Accept(&conn) != 0) return;
  DebugPrint(*s, "NamePipesTask: Starting Connection\n");
  for (;;) {
    size_t got = 0;
    int rc = conn.Read(ws->buffer, sizeof ws->buffer, &got);
    DebugPrint(*s, "NamePipesTask DosRead Done: %ld, %ld\n", static_cast<long>(got),
               static_cast<long>(rc));
    if (rc == kPipeBroken) {
      DebugPrint(*s, "NamePipesTask: Starting Connection\n");
    } else if (rc == kPipeMoreData) {
      DebugPrint(*s, "NamePipesTask: More Data\n");
    } else if (rc != 0) {
      DebugPrint(*s, "\nError - Name Pipe: %ld\n", static_cast<long>(rc));
    }

    if (got == 0) {
      // The client closed (or the read failed): free the instance and
      // wait for the next client.
      rc = conn.Disconnect();
      DebugPrint(*s, "DDCNP rc:%ld\n", static_cast<long>(rc));
      rc = listener->Accept(&conn);
      DebugPrint(*s, "DCNP rc:%ld\n", static_cast<long>(rc));
      if (rc != 0) return;  // the listener was shut down
      continue;
    }

    // One request at a time, from decoding to building its reply, so two
    // clients' replies never mix.  The reply is copied out and written
    // after the lock is released: a client that does not read it holds
    // up only its own instance (for at most the write time-out).
    size_t replyLength = 0;
    {
      std::lock_guard<CheckedMutex> hold(s->requestLock);
      ServeLocked(*s, *ws, ws->buffer, got);
      replyLength = s->replyLength < 0 ? 0 : static_cast<size_t>(s->replyLength);
      if (replyLength > sizeof s->reply) replyLength = sizeof s->reply;
      std::memcpy(ws->reply, s->reply, replyLength);
      s->requestIdleEvent.Post();
    }
    conn.Write(ws->reply, replyLength);  // a failed write is ignored
  }
}
