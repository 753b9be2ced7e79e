// platform/pipe.h - named pipes, as Vireo uses them, on Linux.
//
// Owns the pipe layer: the listening side that paged's NamePipesTask
// instances share (with its gate, which keeps connections that have sent
// no request away from the instances), the server-side connection of one
// instance, and the
// two client forms (one-call transaction and file-like open/write/read/
// close).  Writes no part of ServerState.
//
// Files: pipe_path.cpp (PipeDirectory, ParsePipePath), pipe_server.cpp
// (PipeListener, PipeConnection), pipe_client.cpp (PipeCall,
// PipeClient); pipe_io.h and pipe_io.cpp hold the internal helpers both
// sides share (deadlines, message and frame I/O).
//
// A local pipe \PIPE\NAME is a Unix-domain SOCK_SEQPACKET socket at
// <pipe directory>/NAME (NAME upper-cased).  One request is one message,
// one reply is one message; replies carry no terminating zero byte.  The
// pipe directory is $VIREO_PIPE_DIR when set and not empty, else
// /tmp/vireo-pipe.  The socket file is made usable by every local user.
//
// A remote pipe \\SERVER\PIPE\NAME is a TCP connection to SERVER (host or
// host:port, default port 7170; an IPv6 literal is written [addr] or
// [addr]:port).  Each message travels as a 4-byte little-endian length
// and its bytes; the client's first message is the pipe name (e.g.
// "PAGED").  A server shares its pipe this way only when
// $VIREO_PIPE_SHARE names the address to listen on (host:port).  A frame
// longer than kPipeMaxFrame is taken as a broken connection.
//
// Result codes (OS/2 numbers, as the programs print them):
//   0   success
//   2   the pipe does not exist (no socket file, nobody listening, host
//       refused the connection)
//   109 broken pipe: the other side closed.  An empty message cannot be
//       told apart from a close on SOCK_SEQPACKET, so reading one gives
//       109 too (on both the local and the remote form).
//   121 time-out waiting for a reply
//   231 all instances busy past the time-out: the connection could not
//       be made in time (local: the listen backlog stayed full; remote:
//       the TCP connect did not complete)
//   234 more data: the message was longer than the buffer; the buffer is
//       full and the rest of that message is discarded.  (An OS/2
//       message-mode pipe would hand the rest to the next read; a
//       SOCK_SEQPACKET socket drops it, and the remote form reads and
//       drops it to match.)
// Any other failure returns the errno value of the failing call (always
// positive and different from the codes above in practice); an address
// that cannot be parsed or resolved returns EINVAL.
//
// The gate: every connection, local or remote, is first taken by the
// listener's own gate thread, not by a server instance.  The gate checks
// a remote client's pipe name (a wrong one is closed at once) and holds
// the connection until its first request has arrived (local: the whole
// message; remote: the whole frame, or its first kPipeGateFrameCheck
// bytes).  Only then can Accept hand it to an instance, oldest first.  So
// connections that send nothing never hold an instance:
//   - a connection that has sent no complete request within the idle
//     limit (kPipeIdleTimeoutMs, 10 s) is closed: in the gate counted
//     from its connect, in an instance counted from when the instance
//     starts to wait for the next request (Read then gives 121);
//   - one remote host (one IP address) holds at most kPipeHostLimit
//     connections at a time, in the gate and in instances together; a
//     further connection from it is closed at once (its client sees 109).
//     paged runs ten instances, so two are always left for other hosts
//     and for local clients.  Local connections are not counted;
//   - the gate holds at most kPipeGateCapacity connections; while it is
//     full, new clients wait in the listen backlog.
// A client beyond the instances thus waits in the gate (or, when the gate
// is full, in the listen backlog) until an instance is free;
// with a time-out shorter than the wait it gets 121 (not 231); 231 comes
// only when the backlog itself is full.  A connection whose client has
// already hung up when an instance takes it is dropped unread (Read gives
// 109), so a request the client gave up on (and reported as failed) is
// never carried out late.
//
// Time-outs are real milliseconds on the monotonic clock (network waits,
// not the pacing waits of common/clock.h); a negative time-out waits
// without limit.
//
// Threads: a PipeListener is shared by all server instance threads; its
// Accept may run on many threads at once, Shutdown on any thread.  Open
// starts the listener's gate thread, Shutdown ends it; the gate's table
// and the per-host counts are guarded by the listener's lock.  A
// PipeConnection and a PipeClient belong to one thread at a time.
// PipeCall is stateless.  SIGPIPE is never raised (sends use
// MSG_NOSIGNAL).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

constexpr int kPipeOk = 0;
constexpr int kPipeNotFound = 2;
constexpr int kPipeBroken = 109;
constexpr int kPipeTimeout = 121;
constexpr int kPipeBusy = 231;
constexpr int kPipeMoreData = 234;

constexpr uint16_t kDefaultPipeSharePort = 7170;
constexpr size_t kPipePathCapacity = 200;  // a pipe path, as clients keep it
constexpr size_t kPipeMaxFrame = 1 << 20;  // largest remote message, bytes
// How long a server-side write of one reply may wait for a client that
// does not read.  Past it the write fails with 121 and the connection is
// closed, so one stuck client cannot hold an instance for ever.
constexpr int kPipeWriteTimeoutMs = 10000;
// How long a connection may go without sending a complete request before
// the server closes it (see "The gate" above).  A client that talks
// normally sends its request at once after connecting.
constexpr int kPipeIdleTimeoutMs = 10000;
// Connections one remote host may hold at a time (in the gate and in
// server instances together): paged's ten instances less two.
constexpr int kPipeHostLimit = 8;
// Connections the gate holds while they wait for their first request or
// for a free instance.
constexpr int kPipeGateCapacity = 128;
// A remote first request counts as arrived when its whole frame, or this
// many of its bytes, can be read.
constexpr size_t kPipeGateFrameCheck = 32768;

// Writes the pipe directory into dest (capacity bytes).  Returns 0, or 1
// when it did not fit.
int PipeDirectory(char *dest, size_t capacity);

// A parsed pipe path.
struct PipeAddress {
  bool remote;     // \\SERVER\PIPE\NAME
  char name[64];   // NAME, upper case
  char host[256];  // SERVER without its port (remote only)
  uint16_t port;   // TCP port (remote only)
};

// Parses "\PIPE\NAME" (any case) or "\\SERVER\PIPE\NAME", SERVER being
// host, host:port, [v6addr] or [v6addr]:port (port 1-65535).  NAME must
// be 1-63 characters without '/' and not "." or "..", since it becomes
// a file name in the pipe directory.  Returns 0, or EINVAL for anything
// else (*out is then zeroed).
int ParsePipePath(const char *path, PipeAddress *out);

class PipeListener;

// One connected client on the server side: one instance of the pipe.
class PipeConnection {
 public:
  PipeConnection() = default;
  ~PipeConnection();
  PipeConnection(const PipeConnection &) = delete;
  PipeConnection &operator=(const PipeConnection &) = delete;

  // Reads one message of at most capacity bytes into buffer, waiting at
  // most the listener's idle limit (kPipeIdleTimeoutMs unless changed)
  // for all of it; *got is the byte count.  Returns 0; 234 when the
  // message was longer (buffer full, rest discarded); 109 with *got 0
  // when the client closed (or sent an empty message), when the client
  // had hung up before this instance took the connection, or - remote -
  // when a frame was malformed; 121 with *got 0 when the idle limit
  // passed; an errno value for other socket failures.  On every failure
  // but 234 the connection is closed here.
  int Read(void *buffer, size_t capacity, size_t *got);

  // Writes one message, waiting at most the listener's write time-out
  // (kPipeWriteTimeoutMs unless changed) for room.  Returns 0; 109 when
  // the client is gone; 121 when it did not read in time.  On any failure
  // the connection is closed.
  int Write(const void *data, size_t length);

  // Closes the connection (the instance is free again; a remote host's
  // count drops).  Returns 0.  A connection must be closed (or
  // destroyed) before the listener it came from is destroyed.
  int Disconnect();

  bool IsOpen() const { return fd_ >= 0; }

 private:
  friend class PipeListener;
  int fd_ = -1;
  bool remote_ = false;                       // TCP with length-prefixed framing
  bool fresh_ = false;                        // no Read yet since Accept
  int writeTimeoutMs_ = kPipeWriteTimeoutMs;  // limit of one Write
  int idleTimeoutMs_ = kPipeIdleTimeoutMs;    // limit of one Read
  PipeListener *listener_ = nullptr;          // remote: where the host count lives
  int host_ = -1;                             // remote: slot of the host count, else -1
};

// The listening side of one pipe name.
class PipeListener {
 public:
  PipeListener() = default;
  ~PipeListener();
  PipeListener(const PipeListener &) = delete;
  PipeListener &operator=(const PipeListener &) = delete;

  // Creates the pipe directory when missing and listens on
  // <dir>/NAME (usable by every local user).  A stale socket file of a
  // dead server is replaced; a live server's socket (or any file that is
  // not a socket) is left alone and EADDRINUSE is returned.  When
  // $VIREO_PIPE_SHARE is set and not empty, also listens on that TCP
  // address (host:port or host, default port 7170; a bad address returns
  // EINVAL; SO_REUSEADDR is set).  name is the bare pipe name, e.g.
  // "PAGED" (any case; EINVAL when it is no valid NAME).  A missing pipe
  // directory is made: the default shared one with mode 01777, one named
  // by $VIREO_PIPE_DIR with 0755 (its parent must exist).  Returns 0 or
  // an errno value (ENAMETOOLONG when the socket path does not fit,
  // EBUSY when this listener was opened before); on failure nothing is
  // left open or bound.  Open once, before any Accept.
  int Open(const char *name);

  // Waits until the gate holds a client whose first request has arrived
  // and hands the one that has waited longest to conn (closing what conn
  // held first).  Returns 0, or kPipeBroken once Shutdown was called (or
  // when the listener was never opened); passing accept failures (a
  // client that went away, out of file descriptors) are waited out by
  // the gate, not returned.
  int Accept(PipeConnection *conn);

  // Wakes every Accept and makes them return; waits until they have,
  // ends the gate thread, closes the connections still in the gate and
  // the listening sockets and removes the socket file (only when it is
  // still the one this listener made).  Connections already handed out
  // stay open.  Safe to call from any thread, more than once.
  void Shutdown();

  // Sets the write time-out of the connections accepted from now on
  // (tests shorten it).
  void SetWriteTimeout(int ms) { writeTimeoutMs_ = ms; }
  // Sets the idle limit (kPipeIdleTimeoutMs) of the connections the gate
  // takes from now on and of their reads (tests shorten it).
  void SetIdleTimeout(int ms) { idleTimeoutMs_ = ms; }

  // Bound TCP port when shared (useful when VIREO_PIPE_SHARE asks for
  // port 0), else 0.
  uint16_t SharedPort() const { return sharedPort_; }

 private:
  friend class PipeConnection;

  enum class GateState : uint8_t { Free, Naming, Waiting, Ready };

  // One connection in the gate.
  struct GateEntry {
    int fd = -1;
    GateState state = GateState::Free;
    bool remote = false;
    int host = -1;               // slot in hosts_ (remote), else -1
    int64_t deadlineMs = 0;      // Naming, Waiting: closed when the monotonic ms pass this
    uint64_t order = 0;          // Ready: smaller was ready first
    uint8_t nameFrame[68] = {};  // Naming: the name frame read so far (length + name)
    size_t nameTaken = 0;
  };

  // Connections held by one remote address (IPv4 as IPv4-mapped IPv6).
  struct HostCount {
    uint8_t address[16] = {};
    int count = 0;  // 0: the slot is free
  };
  static constexpr int kHostSlots = kPipeGateCapacity + 64;

  void GateLoop();
  void GateAcceptFrom(int listenFd, bool remote, int64_t nowMs);
  void GateStep(int index, short revents);
  void GateClose(int index);
  void GateReady(int index);
  int GateFreeSlot();
  void ReleaseHost(int host);
  void CloseAll();

  std::atomic<int> writeTimeoutMs_{kPipeWriteTimeoutMs};
  std::atomic<int> idleTimeoutMs_{kPipeIdleTimeoutMs};

  int unixFd_ = -1;
  int tcpFd_ = -1;
  int wakeFd_[2] = {-1, -1};  // Shutdown writes a byte; never read
  std::atomic<bool> stopping_{false};
  uint16_t sharedPort_ = 0;
  char name_[64] = {};
  char socketPath_[kPipePathCapacity + 64] = {};
  uint64_t socketDev_ = 0;  // identity of the socket file we bound,
  uint64_t socketIno_ = 0;  // so Shutdown never removes another's

  // Orders entering Accept against Shutdown setting stopping_; Shutdown
  // closes the descriptors only once acceptors_ has dropped to 0 (it
  // waits on the atomic).  lock_ also guards gate_, hosts_ and
  // readyOrder_; the gate thread alone moves entries out of Free, Naming
  // and Waiting, Accept alone takes Ready ones.  Accept waits on
  // readySignal_, which the gate (and Shutdown) move on and notify.
  std::mutex lock_;
  std::atomic<int> acceptors_{0};  // threads inside Accept
  std::atomic<uint32_t> readySignal_{0};
  std::array<GateEntry, kPipeGateCapacity> gate_{};
  std::array<HostCount, kHostSlots> hosts_{};
  uint64_t readyOrder_ = 0;
  std::thread gateThread_;
};

// One transaction: connect to path, send the request as one message,
// receive one reply of at most replyCapacity bytes, close - all within
// timeoutMs.  *replyLength is the number of reply bytes stored (also
// after 234; 0 on any other failure).  Returns 0, 2, 109, 121, 231, 234
// or an errno value (EINVAL for a path that does not parse).
int PipeCall(const char *path, const void *request, size_t requestLength, void *reply,
             size_t replyCapacity, size_t *replyLength, int timeoutMs);

// The file-like client: open, write, read, close as separate calls.
class PipeClient {
 public:
  PipeClient() = default;
  ~PipeClient();
  PipeClient(const PipeClient &) = delete;
  PipeClient &operator=(const PipeClient &) = delete;

  // Connects to path (closing what was open), waiting at most timeoutMs
  // for the connection; remote, also sends the pipe name.  Returns 0, 2,
  // 231 or an errno value (EINVAL for a path that does not parse).
  int Open(const char *path, int timeoutMs);
  // Sends one message, waiting without limit for room; *written is the
  // byte count taken (length or 0).  Returns 0, 109, EBADF when not
  // open, EMSGSIZE for a remote message over kPipeMaxFrame, or an errno
  // value.
  int Write(const void *data, size_t length, size_t *written);
  // Receives one message of at most capacity bytes, waiting at most
  // timeoutMs (< 0: no limit).  Returns 0, 109, 121, 234, EBADF when not
  // open, or an errno value.  Remote: a malformed frame, or a time-out in
  // the middle of a frame, closes the connection.
  int Read(void *buffer, size_t capacity, size_t *got, int timeoutMs);
  // Closes the connection.  Returns 0.
  int Close();

 private:
  int fd_ = -1;
  bool remote_ = false;
};
