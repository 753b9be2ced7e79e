// platform/pipe_io.cpp - deadlines, descriptors and whole-message I/O
// shared by both sides of the pipe layer (see platform/pipe_io.h).
#include "platform/pipe_io.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "common/bytes.h"

namespace pipeio {

namespace {

constexpr size_t kFrameHeader = 4;  // little-endian length before each remote message

bool IsBrokenErrno(int e) {
  return e == EPIPE || e == ECONNRESET || e == ENOTCONN;
}

}  // namespace

// ---- Time-outs ----------------------------------------------------------

Deadline DeadlineAfter(int timeoutMs) {
  Deadline d{timeoutMs < 0, SteadyClock::now()};
  if (timeoutMs > 0) d.at += std::chrono::milliseconds(timeoutMs);
  return d;
}

Deadline NoDeadline() {
  return Deadline{true, SteadyClock::time_point()};
}

// Milliseconds left (rounded up so a wait never ends early), -1 without
// limit, 0 once passed.
int RemainingMs(const Deadline &d) {
  if (d.unlimited) return -1;
  auto left = d.at - SteadyClock::now();
  if (left <= SteadyClock::duration::zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > 1000000 ? 1000000 : static_cast<int>(ms);
}

// ---- Descriptors and raw I/O ---------------------------------------------

void CloseFd(int *fd) {
  if (*fd >= 0) {
    close(*fd);
    *fd = -1;
  }
}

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

namespace {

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

}  // namespace

// Sends one remote message: its length, then its bytes.  Returns as
// SendAll, or EMSGSIZE above kPipeMaxFrame.
int SendFrame(int fd, const void *data, size_t length, const Deadline &d) {
  if (length > kPipeMaxFrame) return EMSGSIZE;
  uint8_t head[kFrameHeader];
  PutLe32(head, static_cast<uint32_t>(length));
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
  uint8_t head[kFrameHeader];
  int rc = ReceiveExact(fd, head, kFrameHeader, d, &taken);
  if (rc != 0) {
    *inStep = taken == 0;
    return rc;
  }
  size_t length = GetLe32(head);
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

}  // namespace pipeio
