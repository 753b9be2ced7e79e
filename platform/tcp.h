// platform/tcp.h - TCP addresses and sockets, in one place for every
// program that talks TCP: the remote form of the named pipes
// (platform/pipe.h) now, the SNPP gateway and client next.
//
// Owns: reading an address text ("host", "host:port", "[v6addr]",
// "[v6addr]:port" or a bare IPv6 literal, with the caller's default
// port), resolving it (getaddrinfo: names, IPv4 and IPv6), listening on
// it, and connecting to it within a time-out, trying every address the
// name resolves to.  Sockets come back as UniqueFd (common/unique_fd.h),
// close-on-exec and non-blocking; the caller chooses how to wait on them.
//
// Typical use:
//   TcpAddress where;
//   if (ParseTcpAddress(text, strlen(text), 444, false, &where) != 0) ...;  // EINVAL
//   UniqueFd conn;
//   int rc = TcpConnect(where, 10000, &conn);   // 0, kTcpTimedOut, ECONNREFUSED, ...
//   UniqueFd server; uint16_t port = 0;
//   rc = TcpListen(where, 32, &server, &port);  // port: the one bound (for port 0)
//
// Time-outs are real milliseconds on the monotonic clock (network waits,
// not the pacing waits of common/clock.h); a negative time-out waits
// without limit.
//
// Threads: stateless; any thread.  Writes no part of ServerState.
//
// Errors: 0 success; EINVAL for an address that does not parse or
// resolve; kTcpTimedOut when the time-out passed before the connection
// was made; otherwise the errno value of the failing call (ECONNREFUSED
// when nobody listens).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/unique_fd.h"

constexpr size_t kTcpHostCapacity = 256;  // host name or address text, NUL included

// The time-out of TcpConnect passed (never an errno value, which are
// positive).
constexpr int kTcpTimedOut = -1;

// A parsed address: host text and port.
struct TcpAddress {
  char host[kTcpHostCapacity];  // name or numeric address, without brackets
  uint16_t port;                // 1-65535 (0 only when allowed: any free port)
};

// Splits [text, text + length) as host, host:port, [v6], [v6]:port or a
// bare IPv6 literal (more than one colon, no port).  The port is decimal
// digits 1-65535 (0 too when allowZeroPort, for "any free port" when
// listening); without one, defaultPort.  A host is 1-255 characters
// without blanks, control characters or brackets.  Returns 0, or EINVAL
// (*out zeroed).
int ParseTcpAddress(const char *text, size_t length, uint16_t defaultPort, bool allowZeroPort,
                    TcpAddress *out);

// Connects to address within timeoutMs, trying each address the host
// resolves to in turn until one connects, one is refused or times out
// last, or the time-out passes.  Returns 0 with *fd holding the connected
// socket (non-blocking, TCP_NODELAY set); kTcpTimedOut; EINVAL when the
// host does not resolve; the last address's failure otherwise
// (ECONNREFUSED when nobody listened).
int TcpConnect(const TcpAddress &address, int timeoutMs, UniqueFd *fd);

// Looks the host of address up without connecting (the SNPP client checks
// its server's name once at start).  Returns 0 when it resolves, else
// EINVAL.
int TcpLookUp(const TcpAddress &address);

// Listens on address (a passive address: "0.0.0.0", "::", a local name)
// with SO_REUSEADDR and the given backlog, on the first resolved address
// that can be bound.  Returns 0 with *fd holding the listening socket
// (non-blocking) and *boundPort the port bound (useful after port 0);
// EINVAL when the host does not resolve; else the errno value of the
// last failure.
int TcpListen(const TcpAddress &address, int backlog, UniqueFd *fd, uint16_t *boundPort);

// Turns off Nagle's delay on a connected socket (one message is one
// request or reply: nothing is gained by waiting for more).  Failure is
// harmless and ignored.
void TcpSetNoDelay(int fd);
