// platform/pipe_io.h - the pipe layer's internal helpers, shared by its
// server side (pipe_server.cpp) and client side (pipe_client.cpp).
//
// Internal: only the platform/pipe_*.cpp files include this header (and
// fuzz/fuzz_pipeframe.cpp, which fuzzes ReceiveFrame); the rest of the
// system uses platform/pipe.h.  Everything here lives in the
// namespace pipeio and may change with the layer.
//
// Owns: deadlines for the network waits, pipe-name parsing and the
// socket path of a pipe name (pipe_path.cpp); descriptor
// closing, poll waits, whole-message sends and receives on
// SOCK_SEQPACKET sockets and the length-prefixed framing of the remote
// form (pipe_io.cpp).  TCP addresses and sockets are platform/tcp.h's.  Writes no part of
// ServerState, only the caller's buffers and descriptors.
//
// Threads: stateless; any thread may call these on descriptors it owns.
//
// Errors: routines return 0 for success, else one of the pipe result
// codes of platform/pipe.h (109, 121, 234, ...) or an errno value, as
// each one's comment says.  Nothing throws.
#pragma once

#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "platform/pipe.h"

namespace pipeio {

constexpr size_t kNameCapacity = sizeof(PipeAddress::name);

static_assert(kNameCapacity == 64, "pipe names are kept in 64-byte fields");

// ---- Time-outs (pipe_io.cpp) --------------------------------------------

using SteadyClock = std::chrono::steady_clock;

// A point in time by which a call must finish, or no limit.
struct Deadline {
  bool unlimited;
  SteadyClock::time_point at;
};

// The deadline timeoutMs from now; a negative time-out has no limit.
Deadline DeadlineAfter(int timeoutMs);

Deadline NoDeadline();

// Milliseconds left (rounded up so a wait never ends early), -1 without
// limit, 0 once passed.
int RemainingMs(const Deadline &d);

// ---- Names and addresses (pipe_path.cpp) --------------------------------

// Copies a pipe name upper-cased into dest (kNameCapacity bytes).  The
// name becomes a file name in the pipe directory, so it must not climb
// out of it or name a subfolder.  Returns 0, or EINVAL.
int CopyPipeName(char *dest, const char *name);

// Splits [text, text + length) as host, host:port, [v6], [v6]:port or a
// bare IPv6 literal (more than one colon, no port) into host
// (kHostCapacity bytes) and *port (kDefaultPipeSharePort when none is
// given; port 0 accepted only when allowZeroPort).  Returns 0 or EINVAL.
int ParseHostPort(const char *text, size_t length, bool allowZeroPort, char *host, uint16_t *port);

// Fills addr with <pipe directory>/name.  Returns 0 or ENAMETOOLONG.
int BuildSocketAddress(const char *name, sockaddr_un *addr, socklen_t *addrLength);

// ---- Descriptors and raw I/O (pipe_io.cpp) ------------------------------

// Closes *fd when open and sets it to -1.
void CloseFd(int *fd);

// Waits until fd is ready for events or the deadline passes.  Returns 0
// when ready (or on a hang-up, which the next call reports), 121 on
// time-out, or an errno value.
int WaitFd(int fd, short events, const Deadline &d);

// Sends the iovecs completely (a stream may take them in parts); the
// iovecs are advanced as they go.  Returns 0, 109 when the peer is gone,
// 121 on time-out, or an errno value.
int SendAll(int fd, iovec *iov, int count, const Deadline &d);

// Sends one SOCK_SEQPACKET message.  Returns as SendAll.
int SendMessage(int fd, const void *data, size_t length, const Deadline &d);

// Receives one SOCK_SEQPACKET message into buffer; *got is the byte
// count.  Returns 0, 234 (buffer full, rest dropped), 109 (peer closed or
// empty message), 121, or an errno value.
int ReceiveMessage(int fd, void *buffer, size_t capacity, size_t *got, const Deadline &d);

// Sends one remote message: its length, then its bytes.  Returns as
// SendAll, or EMSGSIZE above kPipeMaxFrame.
int SendFrame(int fd, const void *data, size_t length, const Deadline &d);

// Receives one remote message into buffer; the part beyond capacity is
// read and dropped, as a SOCK_SEQPACKET socket drops it.  *inStep is
// false when the stream was left in the middle of a frame (it cannot be
// read on).  Returns 0, 234, 109 (end of stream, empty or oversized
// frame), 121, or an errno value.
int ReceiveFrame(int fd, void *buffer, size_t capacity, size_t *got, const Deadline &d,
                 bool *inStep);

}  // namespace pipeio
