// platform/pipe_client.cpp - the client side of a pipe: connecting to a
// local or remote pipe, the one-call transaction PipeCall and the
// file-like PipeClient.
#include "platform/pipe.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/text.h"
#include "common/unique_fd.h"
#include "platform/pipe_io.h"
#include "platform/tcp.h"

using pipeio::BuildSocketAddress;
using pipeio::CloseFd;
using pipeio::Deadline;
using pipeio::DeadlineAfter;
using pipeio::NoDeadline;
using pipeio::ReceiveFrame;
using pipeio::ReceiveMessage;
using pipeio::RemainingMs;
using pipeio::SendFrame;
using pipeio::SendMessage;

namespace {

constexpr int kBusyRetryMs = 10;  // step between connects while the backlog is full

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

// Connects to a remote pipe and sends its name.  Every address the host
// resolves to is tried in turn (platform/tcp.h).  Returns 0 with *fd set
// (non-blocking), 2 when refused, 231 when the connection was not made in
// time, EINVAL when the host does not resolve, or an errno value.
int ConnectRemote(const PipeAddress &address, const Deadline &d, int *fd) {
  TcpAddress where{};
  CopyField(where.host, sizeof where.host, address.host);
  where.port = address.port;
  UniqueFd s;
  int rc = TcpConnect(where, RemainingMs(d), &s);
  if (rc == kTcpTimedOut) return kPipeBusy;
  if (rc == ECONNREFUSED) return kPipeNotFound;
  if (rc != 0) return rc;
  rc = SendFrame(s.Get(), address.name, std::strlen(address.name), d);
  if (rc != 0) return rc == kPipeTimeout ? kPipeBusy : rc;
  *fd = s.Release();
  return 0;
}

int ConnectPipe(const PipeAddress &address, const Deadline &d, int *fd) {
  return address.remote ? ConnectRemote(address, d, fd) : ConnectLocal(address, d, fd);
}

}  // namespace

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

PipeClient::~PipeClient() {
  Close();
}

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
