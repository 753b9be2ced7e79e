// platform/pipe_server.cpp - the server side of a pipe: PipeListener,
// whose gate thread takes clients from the local socket (and the shared
// TCP address) and hands those whose first request has arrived to the
// instance threads, and PipeConnection, one instance's client.
#include "platform/pipe.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "common/bytes.h"
#include "common/check.h"
#include "common/text.h"
#include "common/unique_fd.h"
#include "platform/pipe_io.h"
#include "platform/tcp.h"

using pipeio::BuildSocketAddress;
using pipeio::CloseFd;
using pipeio::CopyPipeName;
using pipeio::Deadline;
using pipeio::DeadlineAfter;
using pipeio::kNameCapacity;
using pipeio::NoDeadline;
using pipeio::ReceiveFrame;
using pipeio::ReceiveMessage;
using pipeio::SendFrame;
using pipeio::SendMessage;

namespace {

constexpr int kListenBacklog = 32;   // clients that wait for a free instance
constexpr int kAcceptPauseMs = 100;  // pause after accept ran out of descriptors
constexpr size_t kFrameHead = 4;     // length prefix of a remote frame

// Real milliseconds on the monotonic clock (network waits, platform/).
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The peer address of an accepted TCP connection as 16 bytes, IPv4 as
// IPv4-mapped IPv6, so one host counts once however it connects.
void HostKey(const sockaddr_storage &peer, uint8_t key[16]) {
  std::memset(key, 0, 16);
  if (peer.ss_family == AF_INET6) {
    std::memcpy(key, &reinterpret_cast<const sockaddr_in6 &>(peer).sin6_addr, 16);
  } else if (peer.ss_family == AF_INET) {
    key[10] = 0xff;
    key[11] = 0xff;
    std::memcpy(key + 12, &reinterpret_cast<const sockaddr_in &>(peer).sin_addr, 4);
  }
}

// Makes poll report a TCP connection readable only once `bytes` can be
// read (1: as usual).
void SetReadLowMark(int fd, size_t bytes) {
  int value = static_cast<int>(bytes);
  setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &value, sizeof value);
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

// Listens on TCP at text (host:port, default port 7170, port 0 for any
// free one).  Returns 0 with *fd and *boundPort set, EINVAL for an
// address that does not parse or resolve, or errno.
int ListenTcp(const char *text, int *fd, uint16_t *boundPort) {
  TcpAddress where;
  if (ParseTcpAddress(text, std::strlen(text), kDefaultPipeSharePort, true, &where) != 0) {
    return EINVAL;
  }
  UniqueFd s;
  int rc = TcpListen(where, kListenBacklog, &s, boundPort);
  if (rc == 0) *fd = s.Release();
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

// ---- Server side: one connection ------------------------------------------

PipeConnection::~PipeConnection() {
  Disconnect();
}

int PipeConnection::Read(void *buffer, size_t capacity, size_t *got) {
  *got = 0;
  if (fd_ < 0) return kPipeBroken;
  if (fresh_) {
    fresh_ = false;
    if (PeerGaveUp(fd_, remote_)) {
      Disconnect();
      return kPipeBroken;
    }
  }
  // The whole next request must arrive within the idle limit.
  Deadline d = DeadlineAfter(idleTimeoutMs_);
  int rc;
  if (remote_) {
    bool inStep = true;
    rc = ReceiveFrame(fd_, buffer, capacity, got, d, &inStep);
  } else {
    rc = ReceiveMessage(fd_, buffer, capacity, got, d);
  }
  if (rc != kPipeOk && rc != kPipeMoreData) {
    // End of stream, an empty or malformed frame, the idle limit or a
    // failure part-way: the instance is done with this client.
    *got = 0;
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
  if (listener_ != nullptr && host_ >= 0) listener_->ReleaseHost(host_);
  listener_ = nullptr;
  host_ = -1;
  remote_ = false;
  fresh_ = false;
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
  gateThread_ = std::thread(&PipeListener::GateLoop, this);
  return 0;
}

int PipeListener::Accept(PipeConnection *conn) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (stopping_.load() || unixFd_ < 0) return kPipeBroken;
    ++acceptors_;
  }
  conn->Disconnect();  // outside lock_: it may give back a host count
  int rc = kPipeBroken;
  for (;;) {
    std::unique_lock<std::mutex> hold(lock_);
    if (stopping_.load()) break;
    int oldest = -1;
    for (int i = 0; i < kPipeGateCapacity; ++i) {
      const GateEntry &e = gate_[static_cast<size_t>(i)];
      if (e.state == GateState::Ready &&
          (oldest < 0 || e.order < gate_[static_cast<size_t>(oldest)].order)) {
        oldest = i;
      }
    }
    if (oldest >= 0) {
      GateEntry &e = gate_[static_cast<size_t>(oldest)];
      conn->fd_ = e.fd;
      conn->remote_ = e.remote;
      conn->fresh_ = true;
      conn->writeTimeoutMs_ = writeTimeoutMs_.load();
      conn->idleTimeoutMs_ = idleTimeoutMs_.load();
      conn->listener_ = e.host >= 0 ? this : nullptr;
      conn->host_ = e.host;
      e = GateEntry{};
      rc = kPipeOk;
      break;
    }
    uint32_t seen = readySignal_.load();
    hold.unlock();
    readySignal_.wait(seen);
  }
  acceptors_.fetch_sub(1);
  acceptors_.notify_all();
  return rc;
}

// ---- The gate ----------------------------------------------------------------

// Polls the wake pipe, the listening sockets (while there is room) and
// every connection still waiting for its pipe name or first request, and
// closes those whose idle limit has passed.  Only this thread changes
// entries that are not Ready, so their descriptors stay valid while it
// polls them without holding lock_.
void PipeListener::GateLoop() {
  constexpr size_t kFixed = 3;  // wake pipe, local and TCP listening sockets
  std::array<pollfd, kFixed + kPipeGateCapacity> fds;
  std::array<int, kFixed + kPipeGateCapacity> entryOf;
  for (;;) {
    nfds_t count = 0;
    nfds_t listening = 0;
    int64_t now = NowMs();
    int64_t nearest = -1;
    bool room = false;
    {
      std::lock_guard<std::mutex> hold(lock_);
      for (int i = 0; i < kPipeGateCapacity; ++i) {
        GateEntry &e = gate_[static_cast<size_t>(i)];
        if (e.state == GateState::Naming || e.state == GateState::Waiting) {
          if (now >= e.deadlineMs) {
            GateClose(i);  // sent nothing usable within the idle limit
            room = true;
            continue;
          }
          if (nearest < 0 || e.deadlineMs < nearest) nearest = e.deadlineMs;
        } else if (e.state == GateState::Free) {
          room = true;
        }
      }
      fds[count] = {wakeFd_[0], POLLIN, 0};
      entryOf[count++] = -1;
      if (room) {
        fds[count] = {unixFd_, POLLIN, 0};
        entryOf[count++] = -1;
        if (tcpFd_ >= 0) {
          fds[count] = {tcpFd_, POLLIN, 0};
          entryOf[count++] = -1;
        }
      }
      listening = count;
      for (int i = 0; i < kPipeGateCapacity; ++i) {
        const GateEntry &e = gate_[static_cast<size_t>(i)];
        if (e.state != GateState::Naming && e.state != GateState::Waiting) continue;
        fds[count] = {e.fd, static_cast<short>(POLLIN | POLLRDHUP), 0};
        entryOf[count++] = i;
      }
    }
    // Without room the gate also looks again now and then: Accept frees
    // entries without waking it.
    int timeout = nearest < 0 ? -1 : static_cast<int>(std::max<int64_t>(0, nearest - now) + 1);
    if (!room && (timeout < 0 || timeout > kAcceptPauseMs)) timeout = kAcceptPauseMs;
    int r = poll(fds.data(), count, timeout);
    if (stopping_.load() || (r > 0 && fds[0].revents != 0)) return;
    if (r < 0) {
      if (errno != EINTR) poll(fds.data(), 1, kAcceptPauseMs);
      continue;
    }
    for (nfds_t k = listening; k < count; ++k) {
      if (fds[k].revents != 0) GateStep(entryOf[k], fds[k].revents);
    }
    for (nfds_t k = 1; k < listening; ++k) {
      if (fds[k].revents != 0) GateAcceptFrom(fds[k].fd, fds[k].fd == tcpFd_, NowMs());
    }
  }
}

// Takes the clients waiting on one listening socket into the gate while
// it has room.  A remote host at its limit is closed at once.
void PipeListener::GateAcceptFrom(int listenFd, bool remote, int64_t nowMs) {
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (GateFreeSlot() < 0) return;  // the rest wait in the backlog
    }
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    int fd = accept4(listenFd, reinterpret_cast<sockaddr *>(&peer), &peerLength,
                     SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      int e = errno;
      if (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) {
        pollfd wake{wakeFd_[0], POLLIN, 0};
        poll(&wake, 1, kAcceptPauseMs);  // wait for descriptors, or the wake
      }
      if (e == EINTR || e == ECONNABORTED) continue;
      return;  // EAGAIN: none left
    }
    std::lock_guard<std::mutex> hold(lock_);
    int host = -1;
    if (remote) {
      uint8_t key[16];
      HostKey(peer, key);
      int freeHost = -1;
      for (int h = 0; h < kHostSlots && host < 0; ++h) {
        HostCount &c = hosts_[static_cast<size_t>(h)];
        if (c.count > 0 && std::memcmp(c.address, key, sizeof key) == 0) host = h;
        if (c.count == 0 && freeHost < 0) freeHost = h;
      }
      if (host < 0) host = freeHost;
      if (host < 0 || hosts_[static_cast<size_t>(host)].count >= kPipeHostLimit) {
        close(fd);  // this host holds enough already
        continue;
      }
      HostCount &c = hosts_[static_cast<size_t>(host)];
      std::memcpy(c.address, key, sizeof key);
      ++c.count;
      TcpSetNoDelay(fd);
      SetReadLowMark(fd, kFrameHead);
    }
    int slot = GateFreeSlot();  // only this thread fills entries
    VIREO_CHECK(slot >= 0, "the pipe gate filled up while it accepted");
    GateEntry &e = gate_[static_cast<size_t>(slot)];
    e = GateEntry{};
    e.fd = fd;
    e.remote = remote;
    e.host = host;
    e.state = remote ? GateState::Naming : GateState::Waiting;
    e.deadlineMs = nowMs + idleTimeoutMs_.load();
  }
}

// A free gate entry, or -1.  Caller holds lock_.
int PipeListener::GateFreeSlot() {
  for (int i = 0; i < kPipeGateCapacity; ++i) {
    if (gate_[static_cast<size_t>(i)].state == GateState::Free) return i;
  }
  return -1;
}

// Moves one gate connection on after poll reported revents for it: reads
// the remote pipe name, and marks the connection Ready once its first
// request has arrived (or the client hung up: the instance then finds it
// gone).
void PipeListener::GateStep(int index, short revents) {
  std::lock_guard<std::mutex> hold(lock_);
  GateEntry &e = gate_[static_cast<size_t>(index)];
  if (e.state == GateState::Naming) {
    // Read exactly the name frame, never into the request behind it.
    for (;;) {
      size_t want = kFrameHead;
      if (e.nameTaken >= kFrameHead) {
        uint32_t length = GetLe32(e.nameFrame);
        if (length == 0 || length >= kNameCapacity) {
          GateClose(index);  // no pipe name of ours is that long
          return;
        }
        want = kFrameHead + length;
      }
      if (e.nameTaken == want) break;
      ssize_t n = recv(e.fd, e.nameFrame + e.nameTaken, want - e.nameTaken, 0);
      if (n > 0) {
        e.nameTaken += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
      GateClose(index);  // closed or failed before naming the pipe
      return;
    }
    char given[kNameCapacity];
    size_t length = e.nameTaken - kFrameHead;
    std::memcpy(given, e.nameFrame + kFrameHead, length);
    given[length] = '\0';
    if (std::strlen(given) != length || EqualNoCase(given, name_) == 0) {
      GateClose(index);  // a wrong pipe name
      return;
    }
    e.state = GateState::Waiting;
    revents = 0;  // look at what is there now
  }
  if (e.state != GateState::Waiting) return;
  if (!e.remote || (revents & (POLLHUP | POLLERR | POLLRDHUP)) != 0) {
    // Local: readable means a whole message (or the client's close).
    if (!e.remote && revents == 0) return;
    GateReady(index);
    return;
  }
  // Remote: ready once the whole first frame (or kPipeGateFrameCheck
  // bytes of it) can be read; the low mark keeps poll quiet until then.
  uint8_t head[kFrameHead];
  ssize_t n = recv(e.fd, head, sizeof head, MSG_PEEK);
  if (n == 0) {
    GateReady(index);  // closed: the instance reads the end
    return;
  }
  if (n < static_cast<ssize_t>(kFrameHead)) return;
  uint32_t length = GetLe32(head);
  if (length == 0 || length > kPipeMaxFrame) {
    GateReady(index);  // malformed: the instance reads it as broken
    return;
  }
  size_t need = kFrameHead + std::min<size_t>(length, kPipeGateFrameCheck);
  int available = 0;
  if (ioctl(e.fd, FIONREAD, &available) == 0 && static_cast<size_t>(available) >= need) {
    GateReady(index);
    return;
  }
  SetReadLowMark(e.fd, need);
}

// Marks a gate connection as holding its first request and wakes one
// Accept.  Caller holds lock_.
void PipeListener::GateReady(int index) {
  GateEntry &e = gate_[static_cast<size_t>(index)];
  if (e.remote) SetReadLowMark(e.fd, 1);
  e.state = GateState::Ready;
  e.order = ++readyOrder_;
  readySignal_.fetch_add(1);
  readySignal_.notify_one();
}

// Closes a gate connection and frees its entry.  Caller holds lock_.
void PipeListener::GateClose(int index) {
  GateEntry &e = gate_[static_cast<size_t>(index)];
  CloseFd(&e.fd);
  if (e.host >= 0) --hosts_[static_cast<size_t>(e.host)].count;
  e = GateEntry{};
}

// A connection of a remote host was closed by its instance.
void PipeListener::ReleaseHost(int host) {
  std::lock_guard<std::mutex> hold(lock_);
  HostCount &c = hosts_[static_cast<size_t>(host)];
  if (c.count > 0) --c.count;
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
  if (gateThread_.joinable()) gateThread_.join();
  readySignal_.fetch_add(1);
  readySignal_.notify_all();
  // No thread can enter Accept any more; wait for those inside to leave.
  for (int inside = acceptors_.load(); inside != 0; inside = acceptors_.load()) {
    acceptors_.wait(inside);
  }
  std::lock_guard<std::mutex> hold(lock_);
  for (int i = 0; i < kPipeGateCapacity; ++i) {
    if (gate_[static_cast<size_t>(i)].state != GateState::Free) GateClose(i);
  }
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
