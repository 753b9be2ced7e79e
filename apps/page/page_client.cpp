#include "apps/page/page_client.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/text.h"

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

// Reads a whole decimal number in [low, high].  Returns 0, or 1 when the
// text is empty, has anything after the number, or is out of range.
int ReadWholeNumber(const char *text, long low, long high, long *value) {
  char *end = nullptr;
  errno = 0;
  long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || v < low || v > high) return 1;
  *value = v;
  return 0;
}

// Reads a file in text mode: a CR standing before an LF is dropped, so a
// file written on DOS or Windows reads like one written here.
int GetTextChar(FILE *file) {
  int c = std::fgetc(file);
  if (c == '\r') {
    int next = std::fgetc(file);
    if (next == '\n') return '\n';
    if (next != EOF) std::ungetc(next, file);
  }
  return c;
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
// read (a folder counts as such: fopen accepts one here, but it holds no
// text, and sending an empty page would hide the mistake); kRefused for
// an ID that is too long.
ParseOutcome ReadMessageFile(const char *path, ClientRequest *out, WalkState *walk) {
  FILE *file = std::fopen(path, "rb");
  if (file == nullptr) return ParseOutcome::kUsage;
  struct stat info;
  if (fstat(fileno(file), &info) != 0 || S_ISDIR(info.st_mode)) {
    std::fclose(file);
    return ParseOutcome::kUsage;
  }

  if (!walk->haveId) {
    char line[kFirstLineLimit + 1];
    size_t n = 0;
    // Like fgets with room for 99 characters: the line feed ends the line
    // and is consumed with it.
    while (n < kFirstLineLimit) {
      int c = GetTextChar(file);
      if (c == EOF) break;
      line[n++] = static_cast<char>(c);
      if (c == '\n') break;
    }
    size_t idLength = 0;
    while (idLength < n && line[idLength] != '\r' && line[idLength] != '\n' &&
           line[idLength] != '\0') {
      ++idLength;
    }
    if (idLength > 0 && TakeId(line, idLength, out, walk) != 0) {
      std::fclose(file);
      return ParseOutcome::kRefused;
    }
  }

  // The message: read until the text is known to need cutting.
  char *message = out->request.message;
  size_t n = 0;
  int c = 0;
  while (n < kMessageCutFrom && (c = GetTextChar(file)) != EOF) message[n++] = static_cast<char>(c);
  const bool readFailed = std::ferror(file) != 0;
  std::fclose(file);
  if (readFailed) return ParseOutcome::kUsage;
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

// The optional number of -l and -s (0 when absent).
ParseOutcome TakeOption(const char *text, ClientRequest *out) {
  // The optional number of -l and -s is read by its leading digits, and a
  // word without any (such as a following "-c") counts as absent: 0.  A
  // value beyond the 16-bit field is clamped.
  long value = 0;
  if (text != nullptr) {
    errno = 0;
    value = std::strtol(text, nullptr, 10);
    if (value > INT16_MAX) value = INT16_MAX;
    if (value < INT16_MIN) value = INT16_MIN;
  }
  out->request.option = static_cast<int16_t>(value);
  return ParseOutcome::kSend;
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
      switch (std::tolower(static_cast<unsigned char>(arg[1]))) {
        case 'n':
          request.command = kCommandPage;
          request.timing = kTimingNow;
          break;
        case 'a':
          if (remaining < 2) return ParseOutcome::kUsage;
          request.command = kCommandPage;
          request.timing = kTimingAtTime;
          step = TakeDateAndTime(argv[i + 1], argv[i + 2], out);
          i += 2;
          break;
        case 'd':
          // The timing stays as it was; the server does not look at it.
          if (remaining < 2) return ParseOutcome::kUsage;
          request.command = kCommandDeleteAt;
          step = TakeDateAndTime(argv[i + 1], argv[i + 2], out);
          i += 2;
          break;
        case 'i': {
          if (remaining < 1) return ParseOutcome::kUsage;
          long minutes = 0;
          if (ReadWholeNumber(argv[i + 1], INT32_MIN, INT32_MAX, &minutes) != 0) {
            std::snprintf(out->problem, sizeof out->problem, "Invalid number of minutes: %.200s\n",
                          argv[i + 1]);
            return ParseOutcome::kRefused;
          }
          request.command = kCommandPage;
          request.timing = kTimingInMinutes;
          request.minute = static_cast<int32_t>(minutes);
          i += 1;
          break;
        }
        case 'l':
          request.command = kCommandShowLog;
          step = TakeOption(remaining >= 1 ? argv[i + 1] : nullptr, out);
          stop = true;
          break;
        case 's':
          request.command = kCommandShowQueues;
          step = TakeOption(remaining >= 1 ? argv[i + 1] : nullptr, out);
          stop = true;
          break;
        case 'c':
          if (remaining < 1) return ParseOutcome::kUsage;
          server = argv[i + 1];
          i += 1;
          break;
        default:
          break;  // unknown options are ignored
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
