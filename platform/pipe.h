// platform/pipe.h - named pipes, as Vireo uses them, on Linux.
//
// A local pipe \PIPE\NAME is a Unix-domain SOCK_SEQPACKET socket at
// <pipe directory>/NAME (NAME upper-cased).  One request is one message,
// one reply is one message; replies carry no terminating zero byte.  The
// pipe directory is $VIREO_PIPE_DIR when set and not empty, else
// /tmp/vireo-pipe.
//
// A remote pipe \\SERVER\PIPE\NAME is a TCP connection to SERVER (host or
// host:port, default port 7170).  Each message travels as a 4-byte
// little-endian length and its bytes; the client's first message is the
// pipe name (e.g. "PAGED").  A server shares its pipe this way only when
// $VIREO_PIPE_SHARE names the address to listen on (host:port).
//
// Result codes (OS/2 numbers, as the programs print them):
//   0   success
//   2   the pipe does not exist (no socket file, nobody listening, host
//       refused the connection)
//   109 broken pipe: the other side closed
//   121 time-out waiting for a reply
//   231 all instances busy past the time-out (the connection could not
//       be made in time)
//   234 more data: the message was longer than the buffer; the buffer is
//       full and the rest of that message is discarded
// Any other failure returns the errno value of the failing call (always
// positive and different from the codes above in practice); an address
// that cannot be parsed or resolved returns EINVAL.
//
// Threads: a PipeListener is shared by all server instance threads; its
// Accept may run on many threads at once.  A PipeConnection and a
// PipeClient belong to one thread at a time.  PipeCall is stateless.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

constexpr int kPipeOk = 0;
constexpr int kPipeNotFound = 2;
constexpr int kPipeBroken = 109;
constexpr int kPipeTimeout = 121;
constexpr int kPipeBusy = 231;
constexpr int kPipeMoreData = 234;

constexpr uint16_t kDefaultPipeSharePort = 7170;
constexpr size_t kPipePathCapacity = 200;  // a pipe path, as clients keep it

// Writes the pipe directory into dest (capacity bytes).  Returns 0, or 1
// when it did not fit.
int PipeDirectory(char *dest, size_t capacity);

// A parsed pipe path.
struct PipeAddress {
  bool remote;        // \\SERVER\PIPE\NAME
  char name[64];      // NAME, upper case
  char host[256];     // SERVER without its port (remote only)
  uint16_t port;      // TCP port (remote only)
};

// Parses "\PIPE\NAME" (any case) or "\\SERVER\PIPE\NAME", SERVER being
// host or host:port.  Returns 0, or EINVAL for anything else.
int ParsePipePath(const char *path, PipeAddress *out);

// One connected client on the server side: one instance of the pipe.
class PipeConnection {
 public:
  PipeConnection() = default;
  ~PipeConnection();
  PipeConnection(const PipeConnection &) = delete;
  PipeConnection &operator=(const PipeConnection &) = delete;

  // Reads one message of at most capacity bytes into buffer; *got is the
  // byte count.  Returns 0; 234 when the message was longer (buffer full,
  // rest discarded); 109 with *got 0 when the client closed.
  int Read(void *buffer, size_t capacity, size_t *got);

  // Writes one message.  Returns 0, 109 when the client is gone.
  int Write(const void *data, size_t length);

  // Closes the connection (the instance is free again).  Returns 0.
  int Disconnect();

  bool IsOpen() const { return fd_ >= 0; }

 private:
  friend class PipeListener;
  int fd_ = -1;
  bool remote_ = false;         // TCP with length-prefixed framing
  bool nameChecked_ = true;     // remote: first message (pipe name) seen
  char pipeName_[64] = {};      // remote: the name the first message must give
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
  // dead server is replaced; a live server's socket is left alone and
  // EADDRINUSE is returned.  When $VIREO_PIPE_SHARE is set, also listens
  // on that TCP address (a bad address returns EINVAL).  name is the
  // bare pipe name, e.g. "PAGED".  Returns 0 or an errno value.
  int Open(const char *name);

  // Waits for the next client and hands it to conn.  Returns 0, or
  // kPipeBroken once Shutdown was called.
  int Accept(PipeConnection *conn);

  // Wakes every Accept and makes them return; closes the listening
  // sockets and removes the socket file.  Safe to call from any thread.
  void Shutdown();

  // Bound TCP port when shared (useful when VIREO_PIPE_SHARE asks for
  // port 0), else 0.
  uint16_t SharedPort() const { return sharedPort_; }

 private:
  int unixFd_ = -1;
  int tcpFd_ = -1;
  int wakeFd_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  uint16_t sharedPort_ = 0;
  char name_[64] = {};
  char socketPath_[kPipePathCapacity + 64] = {};
};

// One transaction: connect to path, send the request as one message,
// receive one reply of at most replyCapacity bytes, close - all within
// timeoutMs.  *replyLength is the number of reply bytes stored (also
// after 234).  Returns 0, 2, 109, 121, 231, 234 or an errno value.
int PipeCall(const char *path, const void *request, size_t requestLength, void *reply,
             size_t replyCapacity, size_t *replyLength, int timeoutMs);

// The file-like client: open, write, read, close as separate calls.
class PipeClient {
 public:
  PipeClient() = default;
  ~PipeClient();
  PipeClient(const PipeClient &) = delete;
  PipeClient &operator=(const PipeClient &) = delete;

  // Connects to path, waiting at most timeoutMs for a free instance.
  // Returns 0, 2, 231 or an errno value.
  int Open(const char *path, int timeoutMs);
  // Sends one message; *written is the byte count taken.  Returns 0,
  // 109 or an errno value.
  int Write(const void *data, size_t length, size_t *written);
  // Receives one message of at most capacity bytes, waiting at most
  // timeoutMs (< 0: no limit).  Returns 0, 109, 121, 234 or an errno value.
  int Read(void *buffer, size_t capacity, size_t *got, int timeoutMs);
  // Closes the connection.  Returns 0.
  int Close();

 private:
  int fd_ = -1;
  bool remote_ = false;
};
