#include "server/service.h"

#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>

#include "common/clock.h"
#include "common/format.h"
#include "common/text.h"
#include "server/queue.h"

namespace {

// Everything one request needs besides ServerState.  About 34 KB, so it
// lives on the heap: allocated once per NamePipesTask thread, or once per
// ServeRequest call.
struct RequestWorkspace {
  uint8_t buffer[kRequestBufferCapacity];  // the bytes of one read
  PageRequest request;                     // the decoded request
  char members[kMemberListCapacity + 1];   // working copy of a group's member list
};

void SetReply(ServerState &s, const char *text) {
  CopyField(s.reply, sizeof s.reply, text);
  s.replyLength = static_cast<int32_t>(BoundedLength(s.reply, sizeof s.reply));
}

// Appends whole chunks of a listing to the reply buffer.  A chunk that
// does not fit ends the listing: the reply is cut back to its last line
// end and nothing more is appended, so a client never gets half a line.
struct ReplyWriter {
  ServerState &s;
  size_t used = 0;
  bool full = false;

  explicit ReplyWriter(ServerState &state) : s(state) {}

  [[gnu::format(printf, 2, 3)]] void Append(const char *format, ...) {
    if (full) return;
    va_list args;
    va_start(args, format);
    size_t room = sizeof s.reply - used;
    int n = std::vsnprintf(s.reply + used, room, format, args);
    va_end(args);
    if (n < 0) return;
    // vsnprintf keeps one byte for its NUL: a chunk fits when n < room.
    if (static_cast<size_t>(n) >= room) {
      Cut();
      return;
    }
    used += static_cast<size_t>(n);
  }

  // Appends text that is already finished (no format).
  void AppendText(const char *text) { Append("%s", text); }

  void Cut() {
    full = true;
    while (used > 0 && s.reply[used - 1] != '\n') --used;
  }

  void Finish() { s.replyLength = static_cast<int32_t>(used); }
};

bool ValidNowIndex(int32_t index) {
  return index >= 0 && index < kNowSlots;
}

// Fills an AT entry under atLock.  Every byte behind the texts is zero,
// as at.dat records expect.  A message that would not fit one at.dat
// record (kAtMaxMessage characters) is cut to that length here, so the
// entry and its saved image hold the same text.
void FillAtEntryLocked(ServerState &s, int index, const char *recipient, const char *pageId,
                       const char *message, const DueTime &due) {
  assert(s.atLock.HeldByMe());
  AtEntry &entry = s.at[static_cast<size_t>(index)];
  std::memset(&entry, 0, sizeof entry);
  entry.due = due;
  CopyField(entry.name, sizeof entry.name, recipient);
  CopyField(entry.pageId, sizeof entry.pageId, pageId);
  CopyField(entry.message, kAtMaxMessage + 1, message);
  entry.inUse = 1;
  SetFlag(s, kFlagAtChanged);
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

// Runs one received request: decode, group expansion, HandleRequest per
// recipient.  Caller holds requestLock; resets requestIdleEvent but
// leaves posting it to the caller, who posts once the reply is written.
void ServeLocked(ServerState &s, RequestWorkspace &ws, const uint8_t *data, size_t length) {
  assert(s.requestLock.HeldByMe());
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
    return;
  }
  // Split a copy at commas (empty pieces skipped): the member list in the
  // directory stays as it is.  The copy holds the whole field even when
  // it has no NUL.
  CopyFieldN(ws.members, sizeof ws.members, s.config.groups[static_cast<size_t>(group)].members,
             kMemberListCapacity);
  char *piece = ws.members;
  while (*piece != '\0') {
    char *comma = std::strchr(piece, ',');
    if (comma != nullptr) *comma = '\0';
    if (*piece != '\0') HandleRequest(s, request, piece, request.message);
    if (comma == nullptr) break;
    piece = comma + 1;
  }
}

// Reads one decimal number the way the form's minutes field is meant:
// leading blanks, an optional sign, digits; anything unreadable is 0.
int32_t MinutesOf(const char *text) {
  if (text == nullptr) return 0;
  char *end = nullptr;
  errno = 0;
  long value = std::strtol(text, &end, 10);
  if (end == text) return 0;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// The next blank-separated word of text from *cursor into dest.  Returns
// 0, or 1 when there is none.
int NextWord(const char **cursor, char *dest, size_t capacity) {
  const char *p = *cursor;
  while (*p == ' ') ++p;
  if (*p == '\0') return 1;
  const char *start = p;
  while (*p != '\0' && *p != ' ') ++p;
  CopyFieldN(dest, capacity, start, static_cast<size_t>(p - start));
  *cursor = p;
  return 0;
}

}  // namespace

int32_t HandleRequest(ServerState &s, const PageRequest &request, const char *recipient,
                      const char *message) {
  assert(s.requestLock.HeldByMe());
  DebugPrintPage(s, recipient, message);
  SetReply(s, "OK");

  const char *pageId = nullptr;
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
    case kCommandPageKnownName:
      pageId = PageIdOfName(s.config, recipient);
      if (pageId == nullptr) {
        SetReply(s, "ERR - Name not valid");
        return -1;
      }
      break;
    case kCommandPageAsGiven:
      pageId = recipient;
      break;
    default:  // kCommandPage and every unknown command
      pageId = PageIdOfName(s.config, recipient);
      if (pageId == nullptr) pageId = recipient;
      break;
  }

  char stamp[kTimestampCapacity];
  FormatText(stamp, sizeof stamp, "%t");
  char line[kMessageLineCapacity];

  switch (request.timing) {
    case kTimingNow: {
      int32_t slot = QueuePage(s, recipient, message, true);
      if (slot < 0) SetReply(s, "ERR: Invalid name or Now queue is full");
      return slot;
    }
    case kTimingAtTime: {
      DueTime due{};
      due.minute = request.minute;
      due.hour = request.hour;
      due.day = request.day;
      due.month = request.month;
      due.year = request.year;
      int32_t index = QueueAtEntry(s, recipient, pageId, message, due);
      if (index < 0) return -1;
      // The minute as two digits at least (5 prints as 05).  "%2.2d" is
      // "%02.2d" without the zero flag that a precision makes redundant.
      std::snprintf(line, sizeof line, "%s Queued: Will page %s at %d-%d-%d %d:%2.2d\n", stamp,
                    recipient, static_cast<int>(request.month), static_cast<int>(request.day),
                    static_cast<int>(request.year), static_cast<int>(request.hour),
                    static_cast<int>(request.minute));
      ShowAndLogText(line);
      return index;
    }
    case kTimingInMinutes: {
      time_t when = CurrentClock().Now() + static_cast<time_t>(request.minute) * 60;
      struct tm local = LocalTime(when);
      DebugPrint(s, ":Min=%ld:", static_cast<long>(request.minute));
      DueTime due{};
      due.second = local.tm_sec;
      due.minute = local.tm_min;
      due.hour = local.tm_hour;
      due.day = local.tm_mday;
      due.month = local.tm_mon + 1;
      due.year = local.tm_year;
      due.weekday = local.tm_wday;
      due.yearDay = local.tm_yday;
      due.daylight = local.tm_isdst;
      int32_t index = QueueAtEntry(s, recipient, pageId, message, due);
      if (index < 0) return -1;
      std::snprintf(line, sizeof line, "%s Queued: Will delay page of %s till %d-%d-%2d %d:%2.2d\n",
                    stamp, recipient, due.month, due.day, due.year, due.hour, due.minute);
      ShowAndLogText(line);
      return index;
    }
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
  assert(s.requestLock.HeldByMe());
  char fileName[kLogFileNameCapacity];
  GetLogFileName(fileName, sizeof fileName);
  FILE *file = std::fopen(fileName, "rb");
  if (file == nullptr) {
    SetReply(s, "No log file\n");
    return;
  }
  long long length = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) length = std::ftell(file);
  // 64-bit arithmetic: a block index near INT_MAX must not overflow.
  long long start = length - (static_cast<long long>(blockIndex) + 1) * 1000;
  if (start < 0) start = 0;
  size_t got = 0;
  if (length > 0 && start < length && std::fseek(file, static_cast<long>(start), SEEK_SET) == 0) {
    // Text mode: a CR standing before an LF is dropped, so a log written
    // on DOS reads the same.  Up to 1000 characters after that.
    int c = std::fgetc(file);
    while (c != EOF && got < 1000) {
      int next = std::fgetc(file);
      if (!(c == '\r' && next == '\n')) s.reply[got++] = static_cast<char>(c);
      c = next;
    }
  }
  std::fclose(file);
  if (got == 0) {
    SetReply(s, "No data in log file\n");
    return;
  }
  s.replyLength = static_cast<int32_t>(got);
}

void ShowQueues(ServerState &s, int listType) {
  assert(s.requestLock.HeldByMe());
  ReplyWriter out(s);
  const bool full = listType >= 1;
  const bool debug = FlagSet(s, kFlagDebugMode);

  std::lock_guard<CheckedMutex> holdAt(s.atLock);
  {
    std::lock_guard<CheckedMutex> holdNow(s.nowLock);
    if (full) out.AppendText("NOW Queue List\n--------------\n     ID\n  -------------------\n");
    int count = 0;
    int32_t index = s.now.readIndex;
    const int32_t end = s.now.writeIndex;
    if (ValidNowIndex(index) && ValidNowIndex(end)) {
      while (index != end) {
        const PageItem &item = s.now.items[static_cast<size_t>(index)];
        ++count;
        if (full) {
          char name[kNameCapacity];
          CopyFieldN(name, sizeof name, item.name, sizeof item.name);
          out.Append("  %s\n", name);
          if (debug) {
            char dump[208];
            HexDump(dump, sizeof dump, item.message,
                    BoundedLength(item.message, sizeof item.message));
            out.AppendText(dump);
          }
        }
        index = (index + 1) % kNowSlots;
      }
    }
    if (full && count == 0) {
      // Replaces the header: an empty queue shows no list at all.
      out.used = 0;
      out.full = false;
      out.AppendText("NOW Queue is Empty\n\n");
    } else if (listType == 0) {
      out.Append("Total pages in NOW Queue: %d\n\n", count);
    } else {
      out.Append("  -------------------\n  Total: %d\n\n", count);
    }
  }

  int count = 0;
  for (const AtEntry &entry : s.at) {
    if (entry.inUse != 0) ++count;
  }
  if (full && count >= 1) {
    out.AppendText(
        "AT Queue List\n-------------\n  Date   Time    ID\n  ---------------------------------\n");
  }
  if (full) {
    for (const AtEntry &entry : s.at) {
      if (entry.inUse == 0) continue;
      char name[kNameCapacity];
      CopyFieldN(name, sizeof name, entry.name, sizeof entry.name);
      out.Append("  %d-%d-%d %d:%2.2d   %s\n", entry.due.month, entry.due.day, entry.due.year,
                 entry.due.hour, entry.due.minute, name);
    }
  }
  if (count == 0 && full) {
    out.AppendText("AT Queue is Empty\n");
  } else if (listType == 0) {
    out.Append("Total pages in AT Queue: %d\n", count);
  } else {
    out.Append("  ---------------------------------\n  Total: %d\n", count);
  }

  struct tm now = LocalNow();
  char when[64];
  if (std::strftime(when, sizeof when, "\nCurrent time is: %m-%d-%y %H:%M:%S\n", &now) == 0) {
    when[0] = '\0';
  }
  out.AppendText(when);
  out.Finish();
}

void DeleteAt(ServerState &s, const PageRequest &request, const char *recipient) {
  assert(s.requestLock.HeldByMe());
  const size_t recipientLength = recipient != nullptr ? std::strlen(recipient) : 0;
  std::lock_guard<CheckedMutex> hold(s.atLock);
  for (int i = 0; i < kAtSlots; ++i) {
    const AtEntry &entry = s.at[static_cast<size_t>(i)];
    if (entry.inUse == 0) continue;
    // A zero field (and an empty recipient) matches every entry.
    if (request.year != 0 && request.year != entry.due.year) continue;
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

    // One request at a time, from decoding to writing its reply, so two
    // clients' replies never mix.
    std::lock_guard<CheckedMutex> hold(s->requestLock);
    ServeLocked(*s, *ws, ws->buffer, got);
    size_t replyLength = s->replyLength < 0 ? 0 : static_cast<size_t>(s->replyLength);
    if (replyLength > sizeof s->reply) replyLength = sizeof s->reply;
    conn.Write(s->reply, replyLength);  // a failed write is ignored
    s->requestIdleEvent.Post();
  }
}

int BuildAndSendRequest(ServerState &s, const PageForm &form) {
  std::unique_ptr<PageRequest> request(new (std::nothrow) PageRequest());
  std::unique_ptr<uint8_t[]> record(new (std::nothrow) uint8_t[kRequestRecordSize]);
  if (request == nullptr || record == nullptr) return 1;
  request->version = 1;

  // "MM-DD-YY HH:MM": the first word is the date, the second the time.
  char date[64] = "";
  char time[64] = "";
  const char *cursor = form.dateTime != nullptr ? form.dateTime : "";
  bool haveDate = NextWord(&cursor, date, sizeof date) == 0;
  bool haveTime = haveDate && NextWord(&cursor, time, sizeof time) == 0;

  // Only a person's name is carried, spelt as in page.ini; a group or a
  // pager ID typed in the form leaves the name empty, and the server
  // answers with its "Invalid name" reply.
  int person = FindNameByName(s.config, form.recipient);
  if (person >= 0) {
    CopyField(request->name, sizeof request->name,
              s.config.names[static_cast<size_t>(person)].name);
  }
  CopyField(request->message, sizeof request->message, form.message);

  switch (form.timing) {
    case FormTiming::InMinutes:
      request->command = kCommandPage;
      request->timing = kTimingInMinutes;
      request->minute = MinutesOf(form.minutes);
      break;
    case FormTiming::AtTime:
    case FormTiming::Delete:
      if (!haveDate || !haveTime) return 1;
      // A date or time that cannot be read is not sent either: its zero
      // fields would be wildcards, and a DeleteAt with them would clear
      // every timed page.
      if (ParseDateAndTime(date, time, request.get()) != 0) return 1;
      if (form.timing == FormTiming::AtTime) {
        request->command = kCommandPage;
        request->timing = kTimingAtTime;
      } else {
        request->command = kCommandDeleteAt;
        request->timing = 0;
      }
      break;
    case FormTiming::Now:
    default:
      request->command = kCommandPage;
      request->timing = kTimingNow;
      break;
  }

  size_t length = EncodePageRequest(*request, record.get(), kRequestRecordSize);
  if (length == 0) return 1;
  if (s.hooks.sendRequestHook != nullptr) {
    s.hooks.sendRequestHook(static_cast<int>(length), record.get());
  }
  return 0;
}
