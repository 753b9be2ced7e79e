#include "platform/pipe.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/text.h"

namespace {

constexpr char kDefaultPipeDir[] = "/tmp/vireo-pipe";
constexpr size_t kNameCapacity = sizeof(PipeAddress::name);
constexpr size_t kHostCapacity = sizeof(PipeAddress::host);
constexpr size_t kFrameHeader = 4;  // little-endian length before each remote message
constexpr int kListenBacklog = 32;  // clients that wait for a free instance
constexpr int kBusyRetryMs = 10;    // step between connects while the backlog is full
constexpr int kAcceptPauseMs = 100; // pause after accept ran out of descriptors

static_assert(kNameCapacity == 64, "pipe names are kept in 64-byte fields");

// ---- Time-outs ----------------------------------------------------------

using SteadyClock = std::chrono::steady_clock;

// A point in time by which a call must finish, or no limit.
struct Deadline {
  bool unlimited;
  SteadyClock::time_point at;
};

Deadline DeadlineAfter(int timeoutMs) {
  Deadline d{timeoutMs < 0, SteadyClock::now()};
  if (timeoutMs > 0) d.at += std::chrono::milliseconds(timeoutMs);
  return d;
}

Deadline NoDeadline() { return Deadline{true, SteadyClock::time_point()}; }

// Milliseconds left (rounded up so a wait never ends early), -1 without
// limit, 0 once passed.
int RemainingMs(const Deadline &d) {
  if (d.unlimited) return -1;
  auto left = d.at - SteadyClock::now();
  if (left <= SteadyClock::duration::zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > 1000000 ? 1000000 : static_cast<int>(ms);
}

// ---- Names and paths ----------------------------------------------------

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// True when text begins with prefix, ignoring ASCII letter case.
bool StartsWithNoCase(const char *text, const char *prefix) {
  for (; *prefix != '\0'; ++text, ++prefix) {
    if (UpperAscii(*text) != UpperAscii(*prefix)) return false;
  }
  return true;
}

// Copies a pipe name upper-cased into dest (kNameCapacity bytes).  The
// name becomes a file name in the pipe directory, so it must not climb
// out of it or name a subfolder.  Returns 0, or EINVAL.
int CopyPipeName(char *dest, const char *name) {
  if (name == nullptr) return EINVAL;
  size_t length = BoundedLength(name, kNameCapacity);
  if (length == 0 || length >= kNameCapacity) return EINVAL;
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return EINVAL;
  for (size_t i = 0; i < length; ++i) {
    if (name[i] == '/') return EINVAL;
    dest[i] = UpperAscii(name[i]);
  }
  dest[length] = '\0';
  return 0;
}

// Reads a decimal port from [first, last).  Returns 0, or EINVAL when it
// is not all digits or outside 1-65535 (0 allowed when allowZero).
int ParsePort(const char *first, const char *last, bool allowZero, uint16_t *port) {
  unsigned value = 0;
  if (first == last) return EINVAL;
  auto [end, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || end != last || value > 65535) return EINVAL;
  if (value == 0 && !allowZero) return EINVAL;
  *port = static_cast<uint16_t>(value);
  return 0;
}

// Splits [text, text + length) as host, host:port, [v6], [v6]:port or a
// bare IPv6 literal (more than one colon, no port).  Returns 0 or EINVAL.
int ParseHostPort(const char *text, size_t length, bool allowZeroPort, char *host,
                  uint16_t *port) {
  const char *end = text + length;
  const char *hostFirst = text;
  const char *hostLast = end;
  const char *portFirst = nullptr;
  *port = kDefaultPipeSharePort;
  if (length > 0 && text[0] == '[') {
    const char *close = static_cast<const char *>(std::memchr(text, ']', length));
    if (close == nullptr) return EINVAL;
    hostFirst = text + 1;
    hostLast = close;
    if (close + 1 != end) {
      if (close[1] != ':') return EINVAL;
      portFirst = close + 2;
    }
  } else {
    const char *colon = static_cast<const char *>(std::memchr(text, ':', length));
    bool oneColon = colon != nullptr && std::memchr(colon + 1, ':', end - colon - 1) == nullptr;
    if (oneColon) {
      hostLast = colon;
      portFirst = colon + 1;
    }
  }
  if (hostLast <= hostFirst) return EINVAL;
  size_t hostLength = static_cast<size_t>(hostLast - hostFirst);
  if (hostLength >= kHostCapacity) return EINVAL;
  for (const char *c = hostFirst; c < hostLast; ++c) {
    if (static_cast<unsigned char>(*c) <= ' ' || *c == '[' || *c == ']') return EINVAL;
  }
  if (portFirst != nullptr && ParsePort(portFirst, end, allowZeroPort, port) != 0) return EINVAL;
  CopyFieldN(host, kHostCapacity, hostFirst, hostLength);
  return 0;
}

// Fills addr with <pipe directory>/name.  Returns 0 or ENAMETOOLONG.
int BuildSocketAddress(const char *name, sockaddr_un *addr, socklen_t *addrLength) {
  char dir[kPipePathCapacity];
  if (PipeDirectory(dir, sizeof dir) != 0) return ENAMETOOLONG;
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  int cut = CopyField(addr->sun_path, sizeof addr->sun_path, dir);
  cut |= AppendField(addr->sun_path, sizeof addr->sun_path, "/");
  cut |= AppendField(addr->sun_path, sizeof addr->sun_path, name);
  if (cut != 0) return ENAMETOOLONG;
  *addrLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) +
                                       std::strlen(addr->sun_path) + 1);
  return 0;
}

// ---- Descriptors and raw I/O ---------------------------------------------

void CloseFd(int *fd) {
  if (*fd >= 0) {
    close(*fd);
    *fd = -1;
  }
}

bool IsBrokenErrno(int e) { return e == EPIPE || e == ECONNRESET || e == ENOTCONN; }

// Waits until fd is ready for events or the deadline passes.  Returns 0
// when ready (or on a hang-up, which the next call reports), 121 on
// time-out, or an errno value.
int WaitFd(int fd, short events, const Deadline &d) {
  for (;;) {
    pollfd p{fd, events, 0};
    int r = poll(&p, 1, RemainingMs(d));
    if (r > 0) return 0;
    if (r == 0) return kPipeTimeout;
    if (errno != EINTR) return errno;
  }
}

// Sends the iovecs completely (a stream may take them in parts).  Returns
// 0, 109 when the peer is gone, 121 on time-out, or an errno value.
int SendAll(int fd, iovec *iov, int count, const Deadline &d) {
  while (count > 0) {
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = static_cast<size_t>(count);
    ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (n < 0) {
      int e = errno;
      if (e == EINTR) continue;
      if (e == EAGAIN || e == EWOULDBLOCK) {
        int rc = WaitFd(fd, POLLOUT, d);
        if (rc != 0) return rc;
        continue;
      }
      return IsBrokenErrno(e) ? kPipeBroken : e;
    }
    size_t sent = static_cast<size_t>(n);
    while (count > 0 && sent >= iov->iov_len) {
      sent -= iov->iov_len;
      ++iov;
      --count;
    }
    if (count > 0) {
      iov->iov_base = static_cast<char *>(iov->iov_base) + sent;
      iov->iov_len -= sent;
    }
  }
  return 0;
}

// Sends one SOCK_SEQPACKET message.  Returns as SendAll.
int SendMessage(int fd, const void *data, size_t length, const Deadline &d) {
  iovec iov{const_cast<void *>(data), length};
  return SendAll(fd, &iov, 1, d);
}

// Receives one SOCK_SEQPACKET message into buffer.  The kernel drops the
// part of a message that does not fit; MSG_TRUNC says it happened.
// Returns 0, 234 (buffer full), 109 (peer closed or empty message), 121,
// or an errno value.
int ReceiveMessage(int fd, void *buffer, size_t capacity, size_t *got, const Deadline &d) {
  *got = 0;
  for (;;) {
    iovec iov{buffer, capacity};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    ssize_t n = recvmsg(fd, &msg, 0);
    if (n >= 0) {
      *got = static_cast<size_t>(n);
      if ((msg.msg_flags & MSG_TRUNC) != 0) return kPipeMoreData;
      return n == 0 ? kPipeBroken : kPipeOk;
    }
    int e = errno;
    if (e == EINTR) continue;
    if (e == EAGAIN || e == EWOULDBLOCK) {
      int rc = WaitFd(fd, POLLIN, d);
      if (rc != 0) return rc;
      continue;
    }
    return IsBrokenErrno(e) ? kPipeBroken : e;
  }
}

// Receives exactly length bytes from a stream.  *taken counts the bytes
// consumed.  Returns 0, 109 on end of stream, 121, or an errno value.
int ReceiveExact(int fd, void *buffer, size_t length, const Deadline &d, size_t *taken) {
  char *at = static_cast<char *>(buffer);
  size_t done = 0;
  while (done < length) {
    ssize_t n = recv(fd, at + done, length - done, 0);
    if (n > 0) {
      done += static_cast<size_t>(n);
      *taken += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) return kPipeBroken;
    int e = errno;
    if (e == EINTR) continue;
    if (e == EAGAIN || e == EWOULDBLOCK) {
      int rc = WaitFd(fd, POLLIN, d);
      if (rc != 0) return rc;
      continue;
    }
    return IsBrokenErrno(e) ? kPipeBroken : e;
  }
  return 0;
}

// Sends one remote message: its length, then its bytes.  Returns as
// SendAll, or EMSGSIZE above kPipeMaxFrame.
int SendFrame(int fd, const void *data, size_t length, const Deadline &d) {
  if (length > kPipeMaxFrame) return EMSGSIZE;
  unsigned char head[kFrameHeader];
  for (size_t i = 0; i < kFrameHeader; ++i) head[i] = static_cast<unsigned char>(length >> (8 * i));
  iovec iov[2] = {{head, kFrameHeader}, {const_cast<void *>(data), length}};
  return SendAll(fd, iov, length > 0 ? 2 : 1, d);
}

// Receives one remote message into buffer; the part beyond capacity is
// read and dropped, as a SOCK_SEQPACKET socket drops it.  *inStep is
// false when the stream was left in the middle of a frame (it cannot be
// read on).  Returns 0, 234, 109 (end of stream, empty or oversized
// frame), 121, or an errno value.
int ReceiveFrame(int fd, void *buffer, size_t capacity, size_t *got, const Deadline &d,
                 bool *inStep) {
  *got = 0;
  *inStep = true;
  size_t taken = 0;
  unsigned char head[kFrameHeader];
  int rc = ReceiveExact(fd, head, kFrameHeader, d, &taken);
  if (rc != 0) {
    *inStep = taken == 0;
    return rc;
  }
  size_t length = 0;
  for (size_t i = 0; i < kFrameHeader; ++i) length |= static_cast<size_t>(head[i]) << (8 * i);
  if (length > kPipeMaxFrame) {
    *inStep = false;
    return kPipeBroken;
  }
  if (length == 0) return kPipeBroken;  // as an empty SOCK_SEQPACKET message
  size_t keep = length < capacity ? length : capacity;
  rc = ReceiveExact(fd, buffer, keep, d, &taken);
  if (rc == 0) {
    char sink[512];
    size_t left = length - keep;
    while (rc == 0 && left > 0) {
      size_t step = left < sizeof sink ? left : sizeof sink;
      rc = ReceiveExact(fd, sink, step, d, &taken);
      left -= step;
    }
  }
  if (rc != 0) {
    *inStep = false;
    return rc;
  }
  *got = keep;
  return keep < length ? kPipeMoreData : kPipeOk;
}

void SetNoDelay(int fd) {
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // latency only; failure is harmless
}

// Makes a blocking send give up after ms (it then fails with EAGAIN, which
// the send loops turn into a time-out against their deadline).
void SetSendTimeout(int fd, int ms) {
  if (ms < 0) return;
  timeval tv{};
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// ---- Connecting -----------------------------------------------------------

// Connects to a local pipe.  A full backlog (every instance busy and the
// queue of waiting clients full) is retried in short steps until the
// deadline.  Returns 0 with *fd set (non-blocking), 2, 231 or an errno
// value.
int ConnectLocal(const PipeAddress &address, const Deadline &d, int *fd) {
  sockaddr_un addr;
  socklen_t addrLength = 0;
  int rc = BuildSocketAddress(address.name, &addr, &addrLength);
  if (rc != 0) return rc;
  for (;;) {
    int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) return errno;
    if (connect(s, reinterpret_cast<sockaddr *>(&addr), addrLength) == 0) {
      *fd = s;
      return 0;
    }
    int e = errno;
    close(s);
    if (e == EINTR) continue;
    if (e == ENOENT || e == ECONNREFUSED || e == ENOTDIR) return kPipeNotFound;
    if (e != EAGAIN && e != EWOULDBLOCK) return e;
    int left = RemainingMs(d);
    if (left == 0) return kPipeBusy;
    int step = (left < 0 || left > kBusyRetryMs) ? kBusyRetryMs : left;
    std::this_thread::sleep_for(std::chrono::milliseconds(step));
  }
}

// Connects one TCP address.  Returns 0 with *fd set, 231 when the deadline
// passed, 2 when refused, or an errno value.
int ConnectTcp(const addrinfo *ai, const Deadline &d, int *fd) {
  int s = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
  if (s < 0) return errno;
  int e = 0;
  if (connect(s, ai->ai_addr, ai->ai_addrlen) != 0) {
    e = errno;
    if (e == EINPROGRESS || e == EINTR) {
      int rc = WaitFd(s, POLLOUT, d);
      if (rc == kPipeTimeout) {
        close(s);
        return kPipeBusy;
      }
      socklen_t len = sizeof e;
      if (rc != 0) {
        e = rc;
      } else if (getsockopt(s, SOL_SOCKET, SO_ERROR, &e, &len) != 0) {
        e = errno;
      }
    }
  }
  if (e != 0) {
    close(s);
    return e == ECONNREFUSED ? kPipeNotFound : e;
  }
  SetNoDelay(s);
  *fd = s;
  return 0;
}

// Connects to a remote pipe and sends its name.  Every address the host
// resolves to is tried in turn.  Returns 0 with *fd set (non-blocking),
// 2, 231, EINVAL when the host does not resolve, or an errno value.
int ConnectRemote(const PipeAddress &address, const Deadline &d, int *fd) {
  char service[8];
  std::snprintf(service, sizeof service, "%u", static_cast<unsigned>(address.port));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo *list = nullptr;
  if (getaddrinfo(address.host, service, &hints, &list) != 0 || list == nullptr) return EINVAL;
  int rc = kPipeNotFound;
  int s = -1;
  for (const addrinfo *ai = list; ai != nullptr; ai = ai->ai_next) {
    rc = ConnectTcp(ai, d, &s);
    if (rc == 0 || rc == kPipeBusy) break;
  }
  freeaddrinfo(list);
  if (rc != 0) return rc;
  rc = SendFrame(s, address.name, std::strlen(address.name), d);
  if (rc != 0) {
    close(s);
    return rc == kPipeTimeout ? kPipeBusy : rc;
  }
  *fd = s;
  return 0;
}

int ConnectPipe(const PipeAddress &address, const Deadline &d, int *fd) {
  return address.remote ? ConnectRemote(address, d, fd) : ConnectLocal(address, d, fd);
}

// ---- Listening ------------------------------------------------------------

// Makes the pipe directory when it is missing.  The default one is shared
// by every user of the machine (sticky, like /tmp); one the installation
// named is made private to its owner for writing.  Returns 0 or errno.
int MakePipeDirectory(const char *dir) {
  const char *chosen = std::getenv("VIREO_PIPE_DIR");
  bool shared = chosen == nullptr || chosen[0] == '\0';
  mode_t mode = shared ? 01777 : 0755;
  if (mkdir(dir, mode) != 0) return errno == EEXIST ? 0 : errno;
  if (shared && chmod(dir, mode) != 0) return errno;  // past the umask
  return 0;
}

// Tells whether a live server answers on addr.
bool SocketAnswers(const sockaddr_un &addr, socklen_t addrLength) {
  int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s < 0) return true;  // cannot tell: leave the file alone
  int rc = connect(s, reinterpret_cast<const sockaddr *>(&addr), addrLength);
  int e = errno;
  close(s);
  if (rc == 0) return true;
  return !(e == ECONNREFUSED || e == ENOENT);  // EAGAIN: alive with a full backlog
}

// Binds fd to addr; a stale socket file of a dead server is removed and
// the bind tried again.  Returns 0, EADDRINUSE for a live server or a
// file that is not a socket, or an errno value.
int BindReplacingStale(int fd, const sockaddr_un &addr, socklen_t addrLength) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (bind(fd, reinterpret_cast<const sockaddr *>(&addr), addrLength) == 0) return 0;
    if (errno != EADDRINUSE) return errno;
    struct stat st;
    if (lstat(addr.sun_path, &st) != 0) {
      if (errno == ENOENT) continue;  // went away meanwhile
      return EADDRINUSE;
    }
    if (!S_ISSOCK(st.st_mode) || SocketAnswers(addr, addrLength)) return EADDRINUSE;
    if (unlink(addr.sun_path) != 0 && errno != ENOENT) return EADDRINUSE;
  }
  return EADDRINUSE;
}

// Listens on TCP at text (host:port).  Returns 0 with *fd and *port set,
// EINVAL for an address that does not parse or resolve, or errno.
int ListenTcp(const char *text, int *fd, uint16_t *boundPort) {
  char host[kHostCapacity];
  uint16_t port = 0;
  if (ParseHostPort(text, std::strlen(text), true, host, &port) != 0) return EINVAL;
  char service[8];
  std::snprintf(service, sizeof service, "%u", static_cast<unsigned>(port));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | AI_PASSIVE;
  addrinfo *list = nullptr;
  if (getaddrinfo(host, service, &hints, &list) != 0 || list == nullptr) return EINVAL;
  int rc = EADDRNOTAVAIL;
  for (const addrinfo *ai = list; ai != nullptr; ai = ai->ai_next) {
    int s = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                   ai->ai_protocol);
    if (s < 0) {
      rc = errno;
      continue;
    }
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(s, ai->ai_addr, ai->ai_addrlen) != 0 || listen(s, kListenBacklog) != 0) {
      rc = errno;
      close(s);
      continue;
    }
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    getsockname(s, reinterpret_cast<sockaddr *>(&bound), &len);
    if (bound.ss_family == AF_INET) {
      *boundPort = ntohs(reinterpret_cast<sockaddr_in *>(&bound)->sin_port);
    } else if (bound.ss_family == AF_INET6) {
      *boundPort = ntohs(reinterpret_cast<sockaddr_in6 *>(&bound)->sin6_port);
    }
    *fd = s;
    rc = 0;
    break;
  }
  freeaddrinfo(list);
  return rc;
}

// True when the peer of a just-accepted connection has already hung up:
// it gave up waiting for an instance and has reported its call as
// failed, so its request must not be carried out now.  A local peer that
// closed shows POLLHUP; over TCP a close shows only as end of input.
bool PeerGaveUp(int fd, bool remote) {
  pollfd p{fd, static_cast<short>(POLLIN | POLLRDHUP), 0};
  if (poll(&p, 1, 0) <= 0) return false;
  short gone = remote ? static_cast<short>(POLLHUP | POLLRDHUP) : static_cast<short>(POLLHUP);
  return (p.revents & gone) != 0;
}

}  // namespace

// ---- Paths ----------------------------------------------------------------

int PipeDirectory(char *dest, size_t capacity) {
  const char *dir = std::getenv("VIREO_PIPE_DIR");
  if (dir == nullptr || dir[0] == '\0') dir = kDefaultPipeDir;
  return CopyField(dest, capacity, dir);
}

int ParsePipePath(const char *path, PipeAddress *out) {
  std::memset(out, 0, sizeof *out);
  if (path == nullptr) return EINVAL;
  const char *rest = path;
  if (path[0] == '\\' && path[1] == '\\') {
    const char *server = path + 2;
    const char *slash = std::strchr(server, '\\');
    if (slash == nullptr) return EINVAL;
    if (ParseHostPort(server, static_cast<size_t>(slash - server), false, out->host,
                      &out->port) != 0) {
      std::memset(out, 0, sizeof *out);
      return EINVAL;
    }
    out->remote = true;
    rest = slash;
  }
  if (!StartsWithNoCase(rest, "\\PIPE\\") || CopyPipeName(out->name, rest + 6) != 0) {
    std::memset(out, 0, sizeof *out);
    return EINVAL;
  }
  return 0;
}

// ---- Server side: one connection ------------------------------------------

PipeConnection::~PipeConnection() { Disconnect(); }

int PipeConnection::Read(void *buffer, size_t capacity, size_t *got) {
  *got = 0;
  if (fd_ < 0) return kPipeBroken;
  Deadline none = NoDeadline();
  if (fresh_) {
    fresh_ = false;
    if (PeerGaveUp(fd_, remote_)) {
      Disconnect();
      return kPipeBroken;
    }
  }
  if (!remote_) return ReceiveMessage(fd_, buffer, capacity, got, none);

  bool inStep = true;
  if (!nameChecked_) {
    // The client's first message names the pipe it meant to reach.
    char given[kNameCapacity];
    size_t length = 0;
    int rc = ReceiveFrame(fd_, given, sizeof given - 1, &length, none, &inStep);
    given[length] = '\0';
    if (rc != 0 || length != std::strlen(pipeName_) || EqualNoCase(given, pipeName_) == 0) {
      Disconnect();
      return rc == 0 || rc == kPipeMoreData ? kPipeBroken : rc;
    }
    nameChecked_ = true;
  }
  int rc = ReceiveFrame(fd_, buffer, capacity, got, none, &inStep);
  if (rc != kPipeOk && rc != kPipeMoreData) {
    // End of stream, an empty or malformed frame, or a failure part-way:
    // the instance is done with this client.
    Disconnect();
  }
  return rc;
}

int PipeConnection::Write(const void *data, size_t length) {
  if (fd_ < 0) return kPipeBroken;
  Deadline d = DeadlineAfter(writeTimeoutMs_);
  int rc = remote_ ? SendFrame(fd_, data, length, d) : SendMessage(fd_, data, length, d);
  // A reply that could not go out whole leaves nothing worth keeping on
  // this connection (over TCP a part-sent frame would break the framing).
  if (rc != 0) Disconnect();
  return rc;
}

int PipeConnection::Disconnect() {
  CloseFd(&fd_);
  remote_ = false;
  nameChecked_ = true;
  fresh_ = false;
  pipeName_[0] = '\0';
  return 0;
}

// ---- Server side: listener -------------------------------------------------

PipeListener::~PipeListener() {
  Shutdown();
  CloseFd(&wakeFd_[0]);
  CloseFd(&wakeFd_[1]);
}

int PipeListener::Open(const char *name) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (unixFd_ >= 0 || stopping_.load()) return EBUSY;
  }
  if (CopyPipeName(name_, name) != 0) return EINVAL;

  char dir[kPipePathCapacity];
  if (PipeDirectory(dir, sizeof dir) != 0) return ENAMETOOLONG;
  sockaddr_un addr;
  socklen_t addrLength = 0;
  int rc = BuildSocketAddress(name_, &addr, &addrLength);
  if (rc != 0) return rc;
  rc = MakePipeDirectory(dir);
  if (rc != 0) return rc;

  if (wakeFd_[0] < 0 && pipe2(wakeFd_, O_CLOEXEC | O_NONBLOCK) != 0) return errno;

  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  rc = BindReplacingStale(fd, addr, addrLength);
  if (rc != 0) {
    close(fd);
    return rc;
  }
  // Any local process may open the pipe, whatever the umask made of it.
  struct stat st;
  if (chmod(addr.sun_path, 0666) != 0 || lstat(addr.sun_path, &st) != 0 ||
      listen(fd, kListenBacklog) != 0) {
    rc = errno;
    close(fd);
    unlink(addr.sun_path);
    return rc;
  }
  CopyField(socketPath_, sizeof socketPath_, addr.sun_path);
  socketDev_ = static_cast<uint64_t>(st.st_dev);
  socketIno_ = static_cast<uint64_t>(st.st_ino);

  int tcp = -1;
  uint16_t port = 0;
  const char *share = std::getenv("VIREO_PIPE_SHARE");
  if (share != nullptr && share[0] != '\0') {
    rc = ListenTcp(share, &tcp, &port);
    if (rc != 0) {
      close(fd);
      unlink(socketPath_);
      socketPath_[0] = '\0';
      return rc;
    }
  }

  std::lock_guard<std::mutex> hold(lock_);
  unixFd_ = fd;
  tcpFd_ = tcp;
  sharedPort_ = port;
  return 0;
}

int PipeListener::Accept(PipeConnection *conn) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (stopping_.load() || unixFd_ < 0) return kPipeBroken;
    ++acceptors_;
  }
  int rc = AcceptLoop(conn);
  acceptors_.fetch_sub(1);
  acceptors_.notify_all();
  return rc;
}

// Polls both listening sockets and the wake pipe.  The listeners are
// non-blocking: when another instance took the client first, accept says
// EAGAIN and the wait goes on.
int PipeListener::AcceptLoop(PipeConnection *conn) {
  for (;;) {
    pollfd fds[3] = {{wakeFd_[0], POLLIN, 0}, {unixFd_, POLLIN, 0}, {tcpFd_, POLLIN, 0}};
    nfds_t count = tcpFd_ >= 0 ? 3 : 2;
    int r = poll(fds, count, -1);
    if (stopping_.load() || (r > 0 && fds[0].revents != 0)) return kPipeBroken;
    if (r < 0) {
      if (errno != EINTR) poll(fds, 1, kAcceptPauseMs);
      continue;
    }
    for (nfds_t i = 1; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      int fd = accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        int e = errno;
        if (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) {
          poll(fds, 1, kAcceptPauseMs);  // wait for descriptors, or the wake
        }
        continue;  // EAGAIN: another instance took it; ECONNABORTED: gone
      }
      bool remote = fds[i].fd == tcpFd_;
      conn->Disconnect();
      conn->fd_ = fd;
      conn->remote_ = remote;
      conn->nameChecked_ = !remote;
      conn->fresh_ = true;
      CopyField(conn->pipeName_, sizeof conn->pipeName_, name_);
      conn->writeTimeoutMs_ = writeTimeoutMs_.load();
      SetSendTimeout(fd, conn->writeTimeoutMs_);
      if (remote) SetNoDelay(fd);
      return kPipeOk;
    }
  }
}

void PipeListener::Shutdown() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (stopping_.load()) return;
    stopping_.store(true);
  }
  if (wakeFd_[1] >= 0) {
    char byte = 1;
    ssize_t ignored = write(wakeFd_[1], &byte, 1);  // stays unread: wakes every poll
    (void)ignored;
  }
  // No thread can enter Accept any more; wait for those inside to leave.
  for (int inside = acceptors_.load(); inside != 0; inside = acceptors_.load()) {
    acceptors_.wait(inside);
  }
  std::lock_guard<std::mutex> hold(lock_);
  CloseAll();
}

// Closes the listening sockets and removes the socket file when it is
// still ours (a newer server may have replaced it).  Caller holds lock_
// and no thread is inside Accept.
void PipeListener::CloseAll() {
  CloseFd(&unixFd_);
  CloseFd(&tcpFd_);
  if (socketPath_[0] != '\0') {
    struct stat st;
    if (lstat(socketPath_, &st) == 0 && static_cast<uint64_t>(st.st_dev) == socketDev_ &&
        static_cast<uint64_t>(st.st_ino) == socketIno_) {
      unlink(socketPath_);
    }
    socketPath_[0] = '\0';
  }
}

// ---- Client side ------------------------------------------------------------

int PipeCall(const char *path, const void *request, size_t requestLength, void *reply,
             size_t replyCapacity, size_t *replyLength, int timeoutMs) {
  size_t ignored = 0;
  if (replyLength == nullptr) replyLength = &ignored;
  *replyLength = 0;
  PipeAddress address;
  if (ParsePipePath(path, &address) != 0) return EINVAL;
  Deadline d = DeadlineAfter(timeoutMs);
  int fd = -1;
  int rc = ConnectPipe(address, d, &fd);
  if (rc != 0) return rc;
  if (address.remote) {
    rc = SendFrame(fd, request, requestLength, d);
    bool inStep = true;
    if (rc == 0) rc = ReceiveFrame(fd, reply, replyCapacity, replyLength, d, &inStep);
  } else {
    rc = SendMessage(fd, request, requestLength, d);
    if (rc == 0) rc = ReceiveMessage(fd, reply, replyCapacity, replyLength, d);
  }
  if (rc != kPipeOk && rc != kPipeMoreData) *replyLength = 0;
  close(fd);
  return rc;
}

PipeClient::~PipeClient() { Close(); }

int PipeClient::Open(const char *path, int timeoutMs) {
  Close();
  PipeAddress address;
  if (ParsePipePath(path, &address) != 0) return EINVAL;
  int rc = ConnectPipe(address, DeadlineAfter(timeoutMs), &fd_);
  if (rc != 0) {
    fd_ = -1;
    return rc;
  }
  remote_ = address.remote;
  return 0;
}

int PipeClient::Write(const void *data, size_t length, size_t *written) {
  size_t ignored = 0;
  if (written == nullptr) written = &ignored;
  *written = 0;
  if (fd_ < 0) return EBADF;
  Deadline none = NoDeadline();
  int rc = remote_ ? SendFrame(fd_, data, length, none) : SendMessage(fd_, data, length, none);
  if (rc == 0) *written = length;
  return rc;
}

int PipeClient::Read(void *buffer, size_t capacity, size_t *got, int timeoutMs) {
  size_t ignored = 0;
  if (got == nullptr) got = &ignored;
  *got = 0;
  if (fd_ < 0) return EBADF;
  Deadline d = DeadlineAfter(timeoutMs);
  if (!remote_) return ReceiveMessage(fd_, buffer, capacity, got, d);
  bool inStep = true;
  int rc = ReceiveFrame(fd_, buffer, capacity, got, d, &inStep);
  if (!inStep) Close();  // left inside a frame: the stream cannot go on
  return rc;
}

int PipeClient::Close() {
  CloseFd(&fd_);
  remote_ = false;
  return 0;
}
