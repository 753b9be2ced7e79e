#include "snpp/snpp_client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "common/clock.h"
#include "common/format.h"
#include "common/text.h"
#include "common/unique_fd.h"
#include "platform/tcp.h"

namespace {

constexpr size_t kReceiveBlock = 300;  // bytes taken from the socket at a time

// Splits the received bytes into lines and tells which lines end a reply.
// Only the first bytes of a line are kept (code and separator), so a line
// of any length is read without a buffer to overflow.
struct ReplyParser {
  char head[4];    // first bytes of the line being received
  int headLength;  // bytes in head

  // Takes n received bytes; updates counts.  Returns true when at least
  // one reply ended.
  bool Feed(const char *data, size_t n, SnppReplyCounts *counts) {
    bool ended = false;
    for (size_t i = 0; i < n; ++i) {
      char c = data[i];
      if (c == '\n') {
        ended = EndLine(counts) || ended;
        headLength = 0;
      } else if (headLength < static_cast<int>(sizeof head)) {
        head[headLength++] = c;
      }
    }
    return ended;
  }

  bool EndLine(SnppReplyCounts *counts) {
    ++counts->lines;
    if (headLength < 3) return false;
    int code = 0;
    for (int i = 0; i < 3; ++i) {
      if (head[i] < '0' || head[i] > '9') return false;
      code = code * 10 + (head[i] - '0');
    }
    char after = headLength > 3 ? head[3] : '\0';
    if (after == '-' || code == 214) return false;  // the reply goes on
    if (after != '\0' && after != ' ' && after != '\t' && after != '\r') return false;
    counts->latestCode = code;
    ++counts->replies;
    return true;
  }
};

// The module's connection record: one attempt at a time per process.
struct SnppLink {
  std::mutex lock;                  // guards every field below
  std::condition_variable changed;  // a reply ended, the connection ended, or an abort
  bool busy = false;                // an attempt is under way
  int socket = -1;                  // the attempt's socket, -1 when none
  bool closed = false;              // no reply can come: closed, failed or aborted
  ReplyParser parser{};             // line state of the current connection
  SnppReplyCounts counts{};         // never reset
  int32_t seenReplies = 0;          // replies ended when the previous wait ended
  bool lookUpTried = false;         // SnppResolveServer ran
  bool lookUpFailed = false;        // ... and the server's name did not resolve
};

SnppLink &Link() {
  static SnppLink link;
  return link;
}

bool Aborted(const ServerState &s) {
  return s.abortFlag.load() != 0;
}

// Begins an attempt: claims the module, clears the per-connection state.
// Returns false when another attempt is under way.
bool BeginAttempt() {
  SnppLink &link = Link();
  std::lock_guard<std::mutex> hold(link.lock);
  if (link.busy) return false;
  link.busy = true;
  link.socket = -1;
  link.closed = false;
  link.parser = ReplyParser{};
  // A reply that reached the previous connection after its last wait (the
  // answer to its QUIT) must not end the first wait of this one.
  link.seenReplies = link.counts.replies;
  return true;
}

void EndAttempt() {
  SnppLink &link = Link();
  std::lock_guard<std::mutex> hold(link.lock);
  link.busy = false;
  link.socket = -1;
}

// Stores the result, then clears the busy bit (in this order: a thread
// that sees the bit clear reads this attempt's result).
int Finish(ServerState &s, int result) {
  s.pageResult.store(result);
  ClearFlag(s, kFlagSnppBusy);
  return result;
}

// Makes the connected socket known to SnppAbortConnection.  A cancel that
// came during the connect shuts it down at once.
void RegisterSocket(int fd) {
  SnppLink &link = Link();
  std::lock_guard<std::mutex> hold(link.lock);
  link.socket = fd;
  if (link.closed) shutdown(fd, SHUT_RDWR);
}

// Forgets the socket under the lock, so that an abort never touches a
// descriptor this thread is about to close.
void UnregisterSocket() {
  SnppLink &link = Link();
  std::lock_guard<std::mutex> hold(link.lock);
  link.socket = -1;
}

// The server of the configuration: HostName and TcpPort.
TcpAddress ServerAddress(const ServerState &s) {
  TcpAddress address{};
  CopyField(address.host, sizeof address.host, s.config.global.hostName);
  address.port = s.config.global.tcpPort;
  return address;
}

void ReportLookUpFailure() {
  ShowAndLog("%t Gethostbyname failed\n");
}

// Connects to the server (every address its name resolves to, in turn).
// Returns 0 with *fd connected (non-blocking) and registered, or -1 (a
// name that does not resolve is logged).
int ConnectToServer(const ServerState &s, UniqueFd *fd) {
  int rc = TcpConnect(ServerAddress(s), kSnppConnectTimeoutMs, fd);
  if (rc == EINVAL) ReportLookUpFailure();
  if (rc != 0) return -1;
  RegisterSocket(fd->Get());
  return 0;
}

// Sends all of data on a blocking socket.  0, or -1 when a send fails.
int SendAllBlocking(int fd, const char *data, size_t length) {
  size_t done = 0;
  while (done < length) {
    ssize_t n = send(fd, data + done, length - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    done += static_cast<size_t>(n);
  }
  return 0;
}

// One look of a wait: whether a reply ended since the previous wait; if
// so, it now counts as seen.  Takes link.lock held.
bool TakeNewReply(SnppLink &link) {
  if (link.counts.replies == link.seenReplies) return false;
  link.seenReplies = link.counts.replies;
  return true;
}

// What a dialogue needs of its connection.
class Connection {
 public:
  virtual ~Connection() = default;
  // Sends length bytes.  0, or -1 when the send fails.
  virtual int Send(const char *data, size_t length) = 0;
  // Waits for the next reply to end.  0 when one did, 1 when the wait ran
  // out (or could not go on: connection closed, AbortFlag raised).
  virtual int WaitForReply() = 0;
};

// The threaded variant's connection: a reader thread feeds the parser.
class ThreadedConnection final : public Connection {
 public:
  ThreadedConnection(const ServerState &s, int fd) : s_(s), fd_(fd) {
    reader_ = std::thread(&ThreadedConnection::ReaderTask, this);
  }
  ~ThreadedConnection() override {
    // Aborts the connection: the reader's receive returns and it ends.
    shutdown(fd_, SHUT_RDWR);
    reader_.join();
  }

  int Send(const char *data, size_t length) override { return SendAllBlocking(fd_, data, length); }

  int WaitForReply() override {
    SnppLink &link = Link();
    std::unique_lock<std::mutex> hold(link.lock);
    auto over = [&] {
      return link.counts.replies != link.seenReplies || link.closed || Aborted(s_);
    };
    for (int look = 0; look < kSnppWaitLooks; ++look) {
      if (TakeNewReply(link)) return 0;
      if (link.closed || Aborted(s_)) break;
      CurrentClock().WaitFor(link.changed, hold, kSnppLookPauseMs, over);
    }
    return TakeNewReply(link) ? 0 : 1;
  }

 private:
  void ReaderTask() {
    SnppLink &link = Link();
    char block[kReceiveBlock];
    for (;;) {
      ssize_t n = recv(fd_, block, sizeof block, 0);
      if (n < 0 && errno == EINTR) continue;
      std::lock_guard<std::mutex> hold(link.lock);
      if (n <= 0) {
        link.closed = true;
        link.changed.notify_all();
        return;
      }
      if (link.parser.Feed(block, static_cast<size_t>(n), &link.counts)) link.changed.notify_all();
    }
  }

  const ServerState &s_;
  int fd_;
  std::thread reader_;
};

// The polling variant's connection: non-blocking socket, read by the
// waits themselves, the caller's events dispatched between looks.
class PollingConnection final : public Connection {
 public:
  PollingConnection(const ServerState &s, int fd, SnppDispatchHook dispatch, void *context)
      : s_(s), fd_(fd), dispatch_(dispatch), context_(context) {
    int flags = fcntl(fd_, F_GETFL);
    if (flags >= 0) fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  }

  int Send(const char *data, size_t length) override {
    size_t done = 0;
    while (done < length) {
      ssize_t n = send(fd_, data + done, length - done, MSG_NOSIGNAL);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // No room: keep the window alive until there is.
        Dispatch();
        if (Aborted(s_)) return -1;
        pollfd p{fd_, POLLOUT, 0};
        poll(&p, 1, static_cast<int>(kSnppDispatchStepMs));
        continue;
      }
      return -1;
    }
    return 0;
  }

  int WaitForReply() override {
    Clock &clock = CurrentClock();
    for (int look = 0; look < kSnppWaitLooks; ++look) {
      Drain();
      if (NewReply()) return 0;
      if (Closed() || Aborted(s_)) return RanOut();
      // The pause: events dispatched at least every kSnppDispatchStepMs,
      // and cut short by arriving bytes.
      const int64_t start = clock.MonotonicMs();
      for (;;) {
        Dispatch();
        if (Aborted(s_)) return RanOut();
        int64_t left = kSnppLookPauseMs - (clock.MonotonicMs() - start);
        if (left <= 0) break;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(std::min<int64_t>(left, kSnppDispatchStepMs))) > 0) {
          Drain();
          if (NewReply()) return 0;
          if (Closed()) return RanOut();
        }
      }
    }
    Drain();
    return NewReply() ? 0 : RanOut();
  }

 private:
  void Dispatch() {
    if (dispatch_ != nullptr) dispatch_(context_);
  }

  // Receives whatever is there.
  void Drain() {
    SnppLink &link = Link();
    char block[kReceiveBlock];
    for (;;) {
      ssize_t n = recv(fd_, block, sizeof block, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      std::lock_guard<std::mutex> hold(link.lock);
      if (n > 0) {
        link.parser.Feed(block, static_cast<size_t>(n), &link.counts);
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) link.closed = true;
      return;
    }
  }

  bool NewReply() {
    SnppLink &link = Link();
    std::lock_guard<std::mutex> hold(link.lock);
    return TakeNewReply(link);
  }

  bool Closed() {
    SnppLink &link = Link();
    std::lock_guard<std::mutex> hold(link.lock);
    return link.closed;
  }

  // A wait that ran out still remembers the count reached.
  int RanOut() {
    NewReply();
    return 1;
  }

  const ServerState &s_;
  int fd_;
  SnppDispatchHook dispatch_;
  void *context_;
};

int LatestCode() {
  SnppLink &link = Link();
  std::lock_guard<std::mutex> hold(link.lock);
  return link.counts.latestCode;
}

// How the two variants turn the dialogue's outcomes into results.
struct Outcomes {
  int lateTimeout;  // no reply after the message or after SEND
  int earlyAbort;   // AbortFlag raised before DATA was sent
  int lateAbort;    // AbortFlag raised after DATA was sent
};
constexpr Outcomes kThreadedOutcomes{1, 0, 1};
constexpr Outcomes kPollingOutcomes{-1, 0, 0};

// Sends the message block piece by piece through the line buffer.
int SendMessageBlock(Connection &c, const char *message) {
  char line[kSnppLineCapacity];
  size_t position = 0;
  size_t n;
  while ((n = SnppNextMessagePiece(message, &position, line, sizeof line)) > 0) {
    if (c.Send(line, n) != 0) return -1;
  }
  return 0;
}

constexpr int kGoOn = -2;  // a step's outcome that lets the dialogue go on

// Waits for the reply to what was just sent.  A raised AbortFlag decides
// first (the wait ends early for it, so it must not count as silence);
// then a wait that ran out; then the reply's class (2 for 2xx, 3 for 3xx;
// 0 takes any reply).  Returns kGoOn or the result to end with.
int AwaitReply(const ServerState &s, Connection &c, int klass, int abortResult, int silentResult) {
  int waited = c.WaitForReply();
  if (Aborted(s)) return abortResult;
  if (waited != 0) return silentResult;
  if (klass != 0 && LatestCode() / 100 != klass) return -1;
  return kGoOn;
}

// The dialogue from the greeting to the reply to SEND, on a connected
// socket.  Returns the result of the attempt; *answered tells whether it
// got as far as the reply to SEND (or its wait running out).  QUIT is the
// caller's.
int Dialogue(const ServerState &s, Connection &c, const char *pageLine, const Outcomes &o,
             void (*status)(const ServerState &, const char *), bool *answered) {
  *answered = false;
  int step = AwaitReply(s, c, 2, o.earlyAbort, -1);  // the greeting
  if (step != kGoOn) return step;

  if (c.Send(pageLine, std::strlen(pageLine)) != 0) return -1;
  status(s, "Sent ID");
  step = AwaitReply(s, c, 2, o.earlyAbort, -1);
  if (step != kGoOn) return step;

  static const char kData[] = "DATA\r\n";
  if (c.Send(kData, sizeof kData - 1) != 0) return -1;
  step = AwaitReply(s, c, 3, o.lateAbort, -1);  // 354: send the message
  if (step != kGoOn) return step;

  if (SendMessageBlock(c, s.pageMessage) != 0) return -1;
  status(s, "Sent message");
  if (Aborted(s)) return o.lateAbort;
  step = AwaitReply(s, c, 2, o.lateAbort, o.lateTimeout);
  if (step != kGoOn) return step;

  static const char kSend[] = "SEND\r\n";
  if (c.Send(kSend, sizeof kSend - 1) != 0) return -1;
  if (Aborted(s)) return o.lateAbort;
  step = AwaitReply(s, c, 0, o.lateAbort, o.lateTimeout);
  *answered = true;
  if (step != kGoOn) return step;
  return LatestCode() == 250 ? 0 : -1;
}

void NoStatus(const ServerState &, const char *) {}

void HookStatus(const ServerState &s, const char *text) {
  if (s.hooks.statusHook != nullptr) s.hooks.statusHook(text);
}

constexpr char kQuit[] = "QUIT\r\n";

int SendPageThreaded(ServerState &s) {
  char pageLine[kSnppLineCapacity];
  if (SnppFormatPageLine(s.pageRecipient, pageLine, sizeof pageLine) != 0) return -1;
  UniqueFd fd;
  if (ConnectToServer(s, &fd) != 0) return -1;
  // The dialogue and its reader block on the socket.
  int flags = fcntl(fd.Get(), F_GETFL);
  if (flags >= 0) fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK);
  int result;
  {
    ThreadedConnection c(s, fd.Get());
    bool answered = false;
    result = Dialogue(s, c, pageLine, kThreadedOutcomes, NoStatus, &answered);
    if (answered) c.Send(kQuit, sizeof kQuit - 1);
    UnregisterSocket();
  }  // shuts the connection down and joins the reader
  return result;
}

int SendPagePolling(ServerState &s, SnppDispatchHook dispatch, void *context) {
  char pageLine[kSnppLineCapacity];
  if (SnppFormatPageLine(s.pageRecipient, pageLine, sizeof pageLine) != 0) return -1;
  bool tried;
  {
    SnppLink &link = Link();
    std::lock_guard<std::mutex> hold(link.lock);
    tried = link.lookUpTried;
  }
  if (!tried) SnppResolveServer(s);
  {
    SnppLink &link = Link();
    std::lock_guard<std::mutex> hold(link.lock);
    if (link.lookUpFailed) return -1;  // the look-up at start failed: no server to connect to
  }
  UniqueFd fd;
  if (ConnectToServer(s, &fd) != 0) return -1;
  HookStatus(s, "Connected");
  int result;
  {
    PollingConnection c(s, fd.Get(), dispatch, context);
    bool answered = false;
    result = Dialogue(s, c, pageLine, kPollingOutcomes, HookStatus, &answered);
    HookStatus(s, "Closing connection");
    send(fd.Get(), kQuit, sizeof kQuit - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  UnregisterSocket();
  return result;
}

// True when recipient needs quotes to stay one token for the gateway's
// tokenizer.
bool NeedsQuotes(const char *recipient) {
  if (recipient[0] == '"' || recipient[0] == '\'') return true;
  return std::strpbrk(recipient, " \t=+,") != nullptr;
}

}  // namespace

int SnppFormatPageLine(const char *recipient, char *line, size_t capacity) {
  if (capacity == 0) return 1;
  line[0] = '\0';
  if (recipient == nullptr || std::strpbrk(recipient, "\r\n") != nullptr) return 1;
  const char *quote = "";
  if (NeedsQuotes(recipient)) {
    bool hasDouble = std::strchr(recipient, '"') != nullptr;
    bool hasSingle = std::strchr(recipient, '\'') != nullptr;
    if (hasDouble && hasSingle) return 1;
    quote = hasDouble ? "'" : "\"";
  }
  if (AppendField(line, capacity, "PAGE ") != 0 || AppendField(line, capacity, quote) != 0 ||
      AppendField(line, capacity, recipient) != 0 || AppendField(line, capacity, quote) != 0 ||
      AppendField(line, capacity, "\r\n") != 0) {
    line[0] = '\0';
    return 1;
  }
  return 0;
}

size_t SnppNextMessagePiece(const char *message, size_t *position, char *out, size_t capacity) {
  static const char kEnd[] = "\r\n.\r\n";  // ends the last line, then the block
  const size_t length = std::strlen(message);
  size_t pos = *position;
  size_t n = 0;
  if (pos > length) return 0;  // all given
  // Each step writes at most 3 bytes (a dot-stuffed first character, or
  // CR LF); the end needs 5.
  while (pos < length && n + 3 <= capacity) {
    char c = message[pos];
    if (pos == 0 || message[pos - 1] == '\n') {
      if (c == '.') out[n++] = '.';
    }
    if (c == '\n') {
      out[n++] = '\r';
      out[n++] = '\n';
    } else if (c == '\r') {
      // CR LF is one line end (the LF writes it); a lone CR is a blank.
      if (message[pos + 1] != '\n') out[n++] = ' ';
    } else {
      out[n++] = c;
    }
    ++pos;
  }
  if (pos == length && n + (sizeof kEnd - 1) <= capacity) {
    std::memcpy(out + n, kEnd, sizeof kEnd - 1);
    n += sizeof kEnd - 1;
    ++pos;
  }
  *position = pos;
  return n;
}

int SnppSendPage(ServerState &s) {
  // A second attempt at once is refused without touching the result and
  // busy bit, which belong to the attempt under way.
  if (!BeginAttempt()) return -1;
  int result = SendPageThreaded(s);
  EndAttempt();
  return Finish(s, result);
}

int SnppSendPagePolling(ServerState &s, SnppDispatchHook dispatch, void *context) {
  if (!BeginAttempt()) return -1;
  int result = SendPagePolling(s, dispatch, context);
  EndAttempt();
  // A cancelled attempt is no failure to report, whatever happened before.
  return Finish(s, Aborted(s) ? 0 : result);
}

void SnppAbortConnection() {
  SnppLink &link = Link();
  std::lock_guard<std::mutex> hold(link.lock);
  if (!link.busy) return;
  // Every wait of this attempt now ends at once, and every send fails.
  link.closed = true;
  if (link.socket >= 0) shutdown(link.socket, SHUT_RDWR);
  link.changed.notify_all();
}

int SnppResolveServer(const ServerState &s) {
  int rc = TcpLookUp(ServerAddress(s)) == 0 ? 0 : -1;
  if (rc != 0) ReportLookUpFailure();
  SnppLink &link = Link();
  std::lock_guard<std::mutex> hold(link.lock);
  link.lookUpTried = true;
  link.lookUpFailed = rc != 0;
  return rc;
}

SnppReplyCounts SnppCurrentReplyCounts() {
  SnppLink &link = Link();
  std::lock_guard<std::mutex> hold(link.lock);
  return link.counts;
}
