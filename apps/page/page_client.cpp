#include "apps/page/page_client.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/number.h"
#include "common/text.h"
#include "common/textfile.h"

namespace {

constexpr int kTransactionTimeoutMs = 10000;  // page: the one PipeCall
// dunlin has no time-outs of its own; these stand in for the network
// redirector's: how long to wait for a free pipe instance, and for the
// reply once the request is written.
constexpr int kFileOpenTimeoutMs = 10000;
constexpr int kFileReadTimeoutMs = 60000;

constexpr size_t kMessageCutFrom = 16000;  // texts this long or longer are cut ...
constexpr size_t kFirstLineLimit = 99;     // characters of a message file's first line

static_assert(kClientMessageCut < kMessageCutFrom, "cut must shorten the text");
static_assert(kMessageCutFrom <= kRequestMessageCapacity, "message field holds the cut text");

// The usage text after its second and third lines, which differ per
// program.  The examples keep the name "page" in both programs.
constexpr const char *kUsageHead = "Vireo.   Version 1.6 Rev. 1\n";
constexpr const char *kUsageBody[] = {
    "      n  Page now - Default\n",
    "         page -n \"Bill\" \"My message\"\n",
    "         page \"Bill\" \"My message\"\n",
    "      a  Page at a date(MM-DD-YY) and time(HH:MM)\n",
    "         page -a 08-12-95 15:55 \"Bill\" \"My message\"\n",
    "      d  Delete a page at date(MM-DD-YY), time(HH:MM) and ID\n",
    "         page -d 08-12-95 15:55 \"Bill\"\n",
    "         page -d 00-00-00 00:00 \"\"    - Deletes all pages\n",
    "      i  Page in xxx minutes \n",
    "         page -i 10 \"Bill\" \"My message\"\n",
    "      l  List page log file:     page -l index\n",
    "            index:  0:  Show last 1K of log file - Default\n",
    "                    1:  Show 1K of log file, starting at EOF-2K\n",
    "      s  List # of pages in Now queue and # of pages in At queue\n",
    "         page -s type\n",
    "            type:   0:  Short list - Default\n",
    "                    1:  Full list\n",
    "      c  Lan Server name\n",
    "         page -c PageServer \"Bill\" \"My message\"\n",
    "      page @filename.txt\n",
    "      page id @filename.txt",
};

// Length a message of n characters is sent with.
size_t CutLength(size_t n) {
  return n >= kMessageCutFrom ? kClientMessageCut : n;
}

// Reads a whole decimal number in [low, high] after optional white
// space, as strtol would.  Returns 0, or 1 when the text is empty, has
// anything after the number, or is out of range.
int ReadWholeNumber(const char *text, long low, long high, long *value) {
  long v = 0;
  if (ParseLeadingDecimalAfterSpace(&text, low, high, &v) != 0 || *text != '\0') return 1;
  *value = v;
  return 0;
}

// State of the argument walk that is not part of the record.
struct WalkState {
  bool haveId = false;
  bool haveMessage = false;
};

// Sets the ID.  Returns 0, or 1 when it is longer than a name field holds
// (problem filled).
int TakeId(const char *id, size_t length, ClientRequest *out, WalkState *walk) {
  if (length > kClientIdLimit) {
    std::snprintf(out->problem, sizeof out->problem, "ID longer than %zu characters: %.*s\n",
                  kClientIdLimit, static_cast<int>(length > 200 ? 200 : length), id);
    return 1;
  }
  CopyFieldN(out->request.name, sizeof out->request.name, id, length);
  walk->haveId = true;
  return 0;
}

void TakeMessage(const char *text, ClientRequest *out, WalkState *walk) {
  size_t n = CutLength(std::strlen(text));
  CopyFieldN(out->request.message, sizeof out->request.message, text, n);
  walk->haveMessage = true;
}

// Reads the message file path.  While no ID is known, the first line (at
// most 99 characters) gives the ID up to its first CR or LF, an empty
// first line giving none; the rest of the file is the message.  Reads at
// most what the message field can carry, whatever the file's size.
// Returns 0 when the file was read; kUsage when it cannot be opened or
// read (a folder counts as such: it holds no text, and sending an empty
// page would hide the mistake); kRefused for
// an ID that is too long.
ParseOutcome ReadMessageFile(const char *path, ClientRequest *out, WalkState *walk) {
  TextReader file;
  if (file.Open(path) != 0) return ParseOutcome::kUsage;

  if (!walk->haveId) {
    // Like fgets with room for 99 characters: the line feed ends the line
    // and is consumed with it.
    char line[kFirstLineLimit + 1];
    size_t n = file.ReadLine(line, sizeof line);
    size_t idLength = 0;
    while (idLength < n && line[idLength] != '\r' && line[idLength] != '\n' &&
           line[idLength] != '\0') {
      ++idLength;
    }
    if (idLength > 0 && TakeId(line, idLength, out, walk) != 0) return ParseOutcome::kRefused;
  }

  // The message: read until the text is known to need cutting.
  char *message = out->request.message;
  size_t n = 0;
  int c = 0;
  while (n < kMessageCutFrom && (c = file.GetChar()) != EOF) message[n++] = static_cast<char>(c);
  if (file.Failed()) return ParseOutcome::kUsage;
  message[CutLength(n)] = '\0';
  walk->haveMessage = true;
  return ParseOutcome::kSend;
}

// The date and time arguments of -a and -d.
ParseOutcome TakeDateAndTime(const char *date, const char *time, ClientRequest *out) {
  if (ParseDateAndTime(date, time, &out->request) == 0) return ParseOutcome::kSend;
  std::snprintf(out->problem, sizeof out->problem, "Invalid date or time: %.120s %.120s\n", date,
                time);
  return ParseOutcome::kRefused;
}

// The optional number of -l and -s (0 when absent).  It is read by its
// leading digits, and a word without any (such as a following "-c")
// counts as absent: 0.  A value beyond the 16-bit field is clamped.
void TakeOption(const char *text, ClientRequest *out) {
  long value = text == nullptr ? 0 : LeadingDecimalOr0(text, INT16_MIN, INT16_MAX);
  out->request.option = static_cast<int16_t>(value);
}

// ---- The option table ---------------------------------------------------

// What an option does with the words after it on the command line:
// next[0 .. remaining - 1].  *server is set by -c.
using OptionAction = ParseOutcome (*)(const char *const *next, int remaining, ClientRequest *out,
                                      const char **server);

struct OptionDef {
  char letter;    // after '-', either letter case
  int takes;      // words it consumes; fewer left: the usage text
  bool endsWalk;  // nothing after it is read (-l and -s)
  OptionAction action;
};

ParseOutcome PageNow(const char *const *, int, ClientRequest *out, const char **) {
  out->request.command = kCommandPage;
  out->request.timing = kTimingNow;
  return ParseOutcome::kSend;
}

ParseOutcome PageAtTime(const char *const *next, int, ClientRequest *out, const char **) {
  out->request.command = kCommandPage;
  out->request.timing = kTimingAtTime;
  return TakeDateAndTime(next[0], next[1], out);
}

ParseOutcome DeleteAtTime(const char *const *next, int, ClientRequest *out, const char **) {
  // The timing stays as it was; the server does not look at it.
  out->request.command = kCommandDeleteAt;
  return TakeDateAndTime(next[0], next[1], out);
}

ParseOutcome PageInMinutes(const char *const *next, int, ClientRequest *out, const char **) {
  long minutes = 0;
  if (ReadWholeNumber(next[0], INT32_MIN, INT32_MAX, &minutes) != 0) {
    std::snprintf(out->problem, sizeof out->problem, "Invalid number of minutes: %.200s\n",
                  next[0]);
    return ParseOutcome::kRefused;
  }
  out->request.command = kCommandPage;
  out->request.timing = kTimingInMinutes;
  out->request.minute = static_cast<int32_t>(minutes);
  return ParseOutcome::kSend;
}

// -l and -s: the next word, when there is one, is their optional number.
ParseOutcome ShowLogBlock(const char *const *next, int remaining, ClientRequest *out,
                          const char **) {
  out->request.command = kCommandShowLog;
  TakeOption(remaining >= 1 ? next[0] : nullptr, out);
  return ParseOutcome::kSend;
}

ParseOutcome ShowQueueList(const char *const *next, int remaining, ClientRequest *out,
                           const char **) {
  out->request.command = kCommandShowQueues;
  TakeOption(remaining >= 1 ? next[0] : nullptr, out);
  return ParseOutcome::kSend;
}

ParseOutcome UseServer(const char *const *next, int, ClientRequest *, const char **server) {
  *server = next[0];
  return ParseOutcome::kSend;
}

constexpr OptionDef kOptions[] = {
    {'n', 0, false, PageNow},       {'a', 2, false, PageAtTime},  {'d', 2, false, DeleteAtTime},
    {'i', 1, false, PageInMinutes}, {'l', 0, true, ShowLogBlock}, {'s', 0, true, ShowQueueList},
    {'c', 1, false, UseServer},
};

// The option named by the letter after '-', or null (unknown options,
// and a lone '-', are ignored).
const OptionDef *FindOption(char letter) {
  int lower = std::tolower(static_cast<unsigned char>(letter));
  for (const OptionDef &def : kOptions) {
    if (def.letter == lower) return &def;
  }
  return nullptr;
}

}  // namespace

int MakePagePipePath(const char *server, char *dest, size_t capacity) {
  if (capacity == 0) return 1;
  dest[0] = '\0';
  if (server == nullptr || server[0] == '\0') return CopyField(dest, capacity, kPagePipePath);
  if (AppendField(dest, capacity, "\\\\") != 0 || AppendField(dest, capacity, server) != 0 ||
      AppendField(dest, capacity, kPagePipePath) != 0) {
    dest[0] = '\0';
    return 1;
  }
  return 0;
}

ParseOutcome ParsePageArguments(int argc, const char *const *argv, ClientRequest *out) {
  std::memset(out, 0, sizeof *out);
  PageRequest &request = out->request;
  request.version = 1;
  request.command = kCommandPage;
  request.timing = kTimingNow;

  WalkState walk;
  const char *server = nullptr;
  bool stop = false;
  for (int i = 1; i < argc && !stop; ++i) {
    const char *arg = argv[i];
    int remaining = argc - 1 - i;  // arguments after this one
    ParseOutcome step = ParseOutcome::kSend;
    if (arg[0] == '-') {
      const OptionDef *option = FindOption(arg[1]);
      if (option != nullptr) {
        if (remaining < option->takes) return ParseOutcome::kUsage;
        step = option->action(argv + i + 1, remaining, out, &server);
        i += option->takes;
        stop = option->endsWalk;
      }
    } else if (arg[0] == '@') {
      step = ReadMessageFile(arg + 1, out, &walk);
    } else if (!walk.haveId) {
      if (TakeId(arg, std::strlen(arg), out, &walk) != 0) step = ParseOutcome::kRefused;
    } else if (!walk.haveMessage) {
      TakeMessage(arg, out, &walk);
    }
    if (step != ParseOutcome::kSend) return step;
  }

  switch (request.command) {
    case kCommandShowLog:
    case kCommandShowQueues:
      // Neither carries an ID or a message.
      request.name[0] = '\0';
      request.message[0] = '\0';
      break;
    case kCommandDeleteAt:
      // The ID (possibly "") names the pages to delete; no message.
      if (!walk.haveId) return ParseOutcome::kUsage;
      request.message[0] = '\0';
      break;
    default:
      if (!walk.haveId || !walk.haveMessage) return ParseOutcome::kUsage;
      break;
  }
  request.messageLength =
      static_cast<int16_t>(BoundedLength(request.message, sizeof request.message));

  if (MakePagePipePath(server, out->pipePath, sizeof out->pipePath) != 0) {
    std::snprintf(out->problem, sizeof out->problem, "Server name too long: %.200s\n", server);
    return ParseOutcome::kRefused;
  }
  return ParseOutcome::kSend;
}

void PrintClientUsage(const ClientProgram &program) {
  std::fputs(kUsageHead, stdout);
  std::fputs(program.versionLine, stdout);
  std::fputs(program.commandLine, stdout);
  for (const char *line : kUsageBody) std::fputs(line, stdout);
}

namespace {

// Shows a reply: exactly the bytes received, then one blank.
void ShowReply(const char *reply, size_t length) {
  std::fwrite(reply, 1, length, stdout);
  std::fputc(' ', stdout);
}

// page: one combined transaction, one attempt.
int SendByTransaction(const char *path, const uint8_t *record, size_t length, char *reply,
                      size_t capacity) {
  size_t got = 0;
  int rc = PipeCall(path, record, length, reply, capacity, &got, kTransactionTimeoutMs);
  if (rc != kPipeOk) std::printf("NPipe Error: %d \n", rc);
  // A reply longer than the buffer (234) still shows what arrived.
  if (got > 0) {
    ShowReply(reply, got);
    return 0;
  }
  std::printf("Error sending page\n");
  return 1;
}

// dunlin: open, write, read, close.  Its messages carry no line feed.
int SendAsFile(const char *path, const uint8_t *record, size_t length, char *reply,
               size_t capacity) {
  PipeClient pipe;
  if (pipe.Open(path, kFileOpenTimeoutMs) != kPipeOk) {
    std::printf("Error Opening PIPE");
    return 1;
  }
  size_t written = 0;
  if (pipe.Write(record, length, &written) != kPipeOk) {
    std::printf("Error Writing to PIPE");
    pipe.Close();
    return 1;
  }
  if (written < length) {
    std::printf("Error message not sent");
    pipe.Close();
    return 1;
  }
  size_t got = 0;
  int rc = pipe.Read(reply, capacity, &got, kFileReadTimeoutMs);
  // A file read of a longer message fills the buffer and succeeds; a
  // read at the end of the pipe returns no bytes and no error.
  if (rc != kPipeOk && rc != kPipeMoreData && !(rc == kPipeBroken && got == 0)) {
    std::printf("Error reading from PIPE");
    pipe.Close();
    return 1;
  }
  if (got > capacity) {
    // The count a failed DOS read reports; the pipe layer never stores
    // more than asked, so this is a broken layer, not a reply.
    std::printf("Read Failed.");
    pipe.Close();
    return 1;
  }
  if (got > 0) ShowReply(reply, got);
  pipe.Close();
  return 0;
}

}  // namespace

int RunPageClient(const ClientProgram &program, int argc, const char *const *argv) {
  ClientRequest *parsed = new (std::nothrow) ClientRequest;
  uint8_t *record = new (std::nothrow) uint8_t[kRequestRecordSize];
  if (parsed == nullptr || record == nullptr) {
    delete parsed;
    delete[] record;
    std::printf("Calloc error\n");
    return 0;
  }

  int status = 0;
  switch (ParsePageArguments(argc, argv, parsed)) {
    case ParseOutcome::kUsage:
      PrintClientUsage(program);
      status = 0;
      break;
    case ParseOutcome::kRefused:
      std::fputs(parsed->problem, stdout);
      status = 1;
      break;
    case ParseOutcome::kSend: {
      size_t length = EncodePageRequest(parsed->request, record, kRequestRecordSize);
      char reply[kClientReplyLimit];
      size_t capacity = program.replyCapacity < sizeof reply ? program.replyCapacity : sizeof reply;
      switch (program.transport) {
        case ClientTransport::kTransaction:
          status = SendByTransaction(parsed->pipePath, record, length, reply, capacity);
          break;
        case ClientTransport::kFileLike:
          status = SendAsFile(parsed->pipePath, record, length, reply, capacity);
          break;
      }
      break;
    }
  }
  std::fflush(stdout);
  delete parsed;
  delete[] record;
  return status;
}
