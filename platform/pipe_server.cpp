// platform/pipe_server.cpp - the server side of a pipe: PipeListener,
// which the instance threads share to take clients from the local socket
// (and the shared TCP address), and PipeConnection, one instance's
// client.
#include "platform/pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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
using pipeio::SetSendTimeout;

namespace {

constexpr int kListenBacklog = 32;   // clients that wait for a free instance
constexpr int kAcceptPauseMs = 100;  // pause after accept ran out of descriptors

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
      if (remote) TcpSetNoDelay(fd);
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
