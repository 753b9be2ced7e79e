/*
 * Parses address text into a host and port, resolves it with getaddrinfo, and opens TCP sockets
 * from the resolved list. ConnectOne starts one non-blocking connect and polls for the handshake
 * until a deadline that TcpConnect computes once and shares across the whole list, while TcpListen
 * keeps the first address that accepts bind and listen. Sockets are non-blocking and close-on-exec
 * and travel in UniqueFd, so a failed attempt closes its socket when its local UniqueFd goes out
 * of scope. No state is kept between calls.
 */
#include "platform/tcp.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "common/number.h"
#include "common/text.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// Resolves address for a stream socket (passive for listening).  Returns
// 0 with *list set (free it with freeaddrinfo), or EINVAL.
int Resolve(const TcpAddress &address, bool passive, addrinfo **list) {
  // Eight bytes hold the largest port, "65535", and its NUL.
  char service[8];
  std::snprintf(service, sizeof service, "%u", static_cast<unsigned>(address.port));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // AI_NUMERICSERV stops getaddrinfo from looking the service up by name, since the port is always
  // decimal digits here.
  hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
  *list = nullptr;
  // getaddrinfo reports its own codes, not errno values, so every failure, and an empty list,
  // becomes EINVAL.
  if (getaddrinfo(address.host, service, &hints, list) != 0 || *list == nullptr) return EINVAL;
  return 0;
}

// Milliseconds left before deadline (rounded up), -1 without limit.
int RemainingMs(bool unlimited, SteadyClock::time_point deadline) {
  if (unlimited) return -1;
  auto left = deadline - SteadyClock::now();
  if (left <= SteadyClock::duration::zero()) return 0;
  // Rounding up keeps 0.3 ms left as 1 ms rather than 0, so poll does not report a time-out while
  // time remains; the cap keeps the count inside int.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > 1000000 ? 1000000 : static_cast<int>(ms);
}

// Connects one resolved address.  Returns 0 with *fd set, kTcpTimedOut,
// or an errno value.
int ConnectOne(const addrinfo *ai, bool unlimited, SteadyClock::time_point deadline, UniqueFd *fd) {
  UniqueFd s(
      socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol));
  if (!s.Valid()) return errno;
  if (connect(s.Get(), ai->ai_addr, ai->ai_addrlen) != 0) {
    int e = errno;
    // After EINTR the connection attempt carries on, so it is awaited like EINPROGRESS.
    if (e != EINPROGRESS && e != EINTR) return e;
    // Wait for the handshake, then read its outcome.
    for (;;) {
      pollfd p{s.Get(), POLLOUT, 0};
      // Recomputed on each turn, so a retry after EINTR waits only for the time left.
      int r = poll(&p, 1, RemainingMs(unlimited, deadline));
      if (r > 0) break;
      if (r == 0) return kTcpTimedOut;
      if (errno != EINTR) return errno;
    }
    socklen_t len = sizeof e;
    // POLLOUT also signals a failed handshake; SO_ERROR tells success (0) from the failure's
    // errno.
    if (getsockopt(s.Get(), SOL_SOCKET, SO_ERROR, &e, &len) != 0) return errno;
    if (e != 0) return e;
  }
  TcpSetNoDelay(s.Get());
  *fd = std::move(s);
  return 0;
}

}  // namespace

int ParseTcpAddress(const char *text, size_t length, uint16_t defaultPort, bool allowZeroPort,
                    TcpAddress *out) {
  // Zeroed first, so every EINVAL return leaves *out zeroed.
  std::memset(out, 0, sizeof *out);
  if (text == nullptr) return EINVAL;
  const char *end = text + length;
  const char *hostFirst = text;
  const char *hostLast = end;
  const char *portFirst = nullptr;
  if (length > 0 && text[0] == '[') {
    const char *close = static_cast<const char *>(std::memchr(text, ']', length));
    if (close == nullptr) return EINVAL;
    hostFirst = text + 1;
    hostLast = close;
    // In "[::1]:80" the host is "::1" and the port "80"; anything after ']' other than ':' is
    // refused.
    if (close + 1 != end) {
      if (close[1] != ':') return EINVAL;
      portFirst = close + 2;
    }
  } else {
    const char *colon = static_cast<const char *>(std::memchr(text, ':', length));
    // Only a single colon splits host and port: "fe80::1" has several, so the whole text is the
    // host with defaultPort.
    bool oneColon = colon != nullptr && std::memchr(colon + 1, ':', end - colon - 1) == nullptr;
    if (oneColon) {
      hostLast = colon;
      portFirst = colon + 1;
    }
  }
  // Refuses an empty host, as in ":80" or "[]".
  if (hostLast <= hostFirst) return EINVAL;
  size_t hostLength = static_cast<size_t>(hostLast - hostFirst);
  // The host needs room for its NUL in kTcpHostCapacity.
  if (hostLength >= kTcpHostCapacity) return EINVAL;
  for (const char *c = hostFirst; c < hostLast; ++c) {
    if (static_cast<unsigned char>(*c) <= ' ' || *c == '[' || *c == ']') return EINVAL;
  }
  long port = defaultPort;
  if (portFirst != nullptr && ParseDigits(portFirst, static_cast<size_t>(end - portFirst),
                                          allowZeroPort ? 0 : 1, 65535, &port) != 0) {
    return EINVAL;
  }
  CopyFieldN(out->host, sizeof out->host, hostFirst, hostLength);
  out->port = static_cast<uint16_t>(port);
  return 0;
}

int TcpConnect(const TcpAddress &address, int timeoutMs, UniqueFd *fd) {
  const bool unlimited = timeoutMs < 0;
  SteadyClock::time_point deadline = SteadyClock::now();
  // With timeoutMs 0 the deadline is now, so RemainingMs gives 0 and poll only checks once.
  if (timeoutMs > 0) deadline += std::chrono::milliseconds(timeoutMs);
  addrinfo *list = nullptr;
  if (Resolve(address, false, &list) != 0) return EINVAL;
  int rc = ECONNREFUSED;
  for (const addrinfo *ai = list; ai != nullptr; ai = ai->ai_next) {
    rc = ConnectOne(ai, unlimited, deadline, fd);
    // A time-out ends the loop because the deadline is shared and later addresses would have no
    // time left; any other failure moves on, and rc keeps the last one.
    if (rc == 0 || rc == kTcpTimedOut) break;
  }
  freeaddrinfo(list);
  return rc;
}

int TcpLookUp(const TcpAddress &address) {
  addrinfo *list = nullptr;
  if (Resolve(address, false, &list) != 0) return EINVAL;
  freeaddrinfo(list);
  return 0;
}

int TcpListen(const TcpAddress &address, int backlog, UniqueFd *fd, uint16_t *boundPort) {
  addrinfo *list = nullptr;
  if (Resolve(address, true, &list) != 0) return EINVAL;
  int rc = EADDRNOTAVAIL;
  for (const addrinfo *ai = list; ai != nullptr; ai = ai->ai_next) {
    UniqueFd s(
        socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol));
    if (!s.Valid()) {
      rc = errno;
      continue;
    }
    int on = 1;
    // Lets a restart bind a port still held by connections in TIME_WAIT; a failure here is
    // ignored.
    setsockopt(s.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(s.Get(), ai->ai_addr, ai->ai_addrlen) != 0 || listen(s.Get(), backlog) != 0) {
      rc = errno;
      continue;
    }
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    // Reads back the port the kernel chose when address.port was 0.
    getsockname(s.Get(), reinterpret_cast<sockaddr *>(&bound), &len);
    if (bound.ss_family == AF_INET) {
      *boundPort = ntohs(reinterpret_cast<sockaddr_in *>(&bound)->sin_port);
    } else if (bound.ss_family == AF_INET6) {
      *boundPort = ntohs(reinterpret_cast<sockaddr_in6 *>(&bound)->sin6_port);
    }
    *fd = std::move(s);
    rc = 0;
    break;
  }
  freeaddrinfo(list);
  return rc;
}

void TcpSetNoDelay(int fd) {
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // latency only
}
