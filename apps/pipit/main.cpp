// pipit - the SNPP gateway.  Accepts pages from any SNPP (RFC 1861)
// client on the network and hands each one to paged as a PageRequest on
// \PIPE\PAGED, one pipe transaction per pager ID.  The dialogue itself
// is snpp/snpp_session; this file is the sockets, the pipe and the
// process around it.
//
// Threads: the main thread accepts connections; each connection runs in
// a detached thread of its own with a small stack (kConnectionStackBytes,
// so a thousand idle connections cost little memory) and owns its
// socket and SnppSession alone; a signal thread waits for SIGINT and
// SIGTERM (blocked everywhere else), logs the end and exits 0, ending
// every connection where it stands.  The settings of SNPP.INI are read
// before any thread starts and are read-only afterwards.  Event lines go
// to standard output and log.txt, each whole (common/format.h).
//
// Exit status: 0 after a stop by signal and when SNPP.INI cannot be read
// or used; 4 when the socket cannot be created or listen fails; 3 when
// the bind fails; 5 when accept fails for good (a passing shortage such
// as running out of descriptors is waited out instead).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include "common/format.h"
#include "common/unique_fd.h"
#include "platform/pipe.h"
#include "platform/tcp.h"
#include "snpp/snpp_session.h"
#include "snpp/snpp_settings.h"

namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PIPIT_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PIPIT_SANITIZED 1
#endif

// Stack of a connection thread.  The deepest path (SEND: a 3000-byte
// pipe reply and the formatter's 1 KiB line) needs well under 16 KiB;
// the sanitizers' instrumented frames need much more.
#ifdef PIPIT_SANITIZED
constexpr size_t kConnectionStackBytes = 1024 * 1024;
#else
constexpr size_t kConnectionStackBytes = 64 * 1024;
#endif

constexpr char kPagedPipe[] = "\\PIPE\\PAGED";
constexpr int kAcceptRetryMs = 100;  // pause after a passing accept failure

// Settings of SNPP.INI: written by main before any other thread starts.
SnppSettings settings;
bool debugMode = false;

// The listening socket and the stop: the signal thread sets stopping and
// shuts the socket down, so the accept loop knows its failure is the end.
std::atomic<int> listenFd{-1};
std::atomic<bool> stopping{false};

// ---- The hooks of a session ---------------------------------------------------

// Sends a reply whole; a peer that has gone is noticed by the next receive.
void SendReply(void *context, const char *text, size_t length) {
  const int fd = *static_cast<const int *>(context);
  size_t sent = 0;
  while (sent < length) {
    ssize_t n = send(fd, text + sent, length - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

// One page for one pager ID: a pipe transaction with paged, tried up to
// kSnppPipeTries times in a row while the call itself fails.  Queued
// when paged's reply begins "OK".
int QueueThroughPipe(void *, const char *, const uint8_t *record, size_t length) {
  char reply[kSnppPageReplyCapacity];
  for (int attempt = 0; attempt < kSnppPipeTries; ++attempt) {
    size_t got = 0;
    const int rc =
        PipeCall(kPagedPipe, record, length, reply, sizeof reply, &got, kSnppPipeTimeoutMs);
    if (rc == kPipeOk || rc == kPipeMoreData) {
      return (got >= 2 && reply[0] == 'O' && reply[1] == 'K') ? 0 : 1;
    }
  }
  return 1;
}

void ShowEvent(void *, const char *text) {
  ShowAndLogText(text);
}

void ShowDebugLine(void *, const char *text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

// ---- Connections ----------------------------------------------------------------

// Serves one accepted connection until the session ends, the peer closes
// (a receive of zero bytes) or a receive fails.
void *ServeConnection(void *argument) {
  int fd = static_cast<int>(reinterpret_cast<intptr_t>(argument));
  UniqueFd owner(fd);  // closed last, after "Connection Closed"
  ShowAndLog("%t PIPIT: Connection Accepted\n");
  std::unique_ptr<SnppSession> session(new (std::nothrow) SnppSession);
  if (session) {
    const SnppSessionHooks hooks{&fd, SendReply, QueueThroughPipe, ShowEvent,
                                 debugMode ? ShowDebugLine : nullptr};
    SnppSessionStart(*session, &settings, hooks);
    char buffer[kSnppReceiveCapacity + 1];
    for (;;) {
      const ssize_t n = recv(fd, buffer, kSnppReceiveCapacity, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (SnppSessionReceive(*session, buffer, static_cast<size_t>(n), hooks) ==
          SnppSessionState::Closed) {
        break;
      }
    }
  }
  ShowAndLog("%t PIPIT: Connection Closed\n");
  return nullptr;
}

// Starts the thread of one connection; without one the connection is
// closed at once.
void StartConnectionThread(int fd) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attributes, kConnectionStackBytes);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attributes, ServeConnection,
                                reinterpret_cast<void *>(static_cast<intptr_t>(fd)));
  pthread_attr_destroy(&attributes);
  if (rc != 0) {
    std::fprintf(stderr, "Thread(): %s\n", std::strerror(rc));
    close(fd);
  }
}

// Accept failures that pass: the peer gave up, or descriptors, memory or
// buffers are short for a moment.  They are waited out, not fatal.
bool PassingAcceptFailure(int error) {
  return error == EINTR || error == ECONNABORTED || error == EMFILE || error == ENFILE ||
         error == ENOBUFS || error == ENOMEM || error == EPROTO || error == EPERM ||
         error == ENETDOWN || error == ENONET || error == EHOSTUNREACH || error == ENETUNREACH ||
         error == EHOSTDOWN || error == EOPNOTSUPP || error == ETIMEDOUT;
}

// ---- Start and stop ---------------------------------------------------------------

// Waits for SIGINT or SIGTERM, then ends the process as designed: the
// listening socket closes, the end is logged, status 0.
void SignalTask(sigset_t signals) {
  int received = 0;
  while (sigwait(&signals, &received) != 0) {
  }
  stopping.store(true);
  const int fd = listenFd.load();
  if (fd >= 0) shutdown(fd, SHUT_RDWR);
  ShowAndLog("%t PIPIT: Server ended successfully\n");
  std::fflush(nullptr);
  _exit(0);
}

// A gateway holds one descriptor per connection: take all the system
// allows this process.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

int main(int argc, char **argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::fputs(
      "Vireo.  Version 1.6 Rev. 1\n"
      "Simple network paging protocol(SNPP) Server.  Version 1.1 Rev. 1\n"
      "For use with OS/2 Pager Server(paged.exe).\n",
      stdout);

  char problem[200];
  const int loaded = LoadSnppSettings("SNPP.INI", &settings, problem, sizeof problem);
  if (loaded != kSnppIniRead) {
    if (loaded == kSnppIniInvalid) std::fprintf(stderr, "%s\n", problem);
    ShowAndLog("%t PIPIT: Error reading SNPP.INI\n");
    return 0;
  }

  ShowAndLog("%t PIPIT: Server started successfully\n");

  // Every thread inherits this mask, so only the signal thread sees the
  // stop signals; a peer that goes away mid-reply must not kill us.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  std::thread(SignalTask, stopSignals).detach();

  debugMode = argc > 1 && std::strstr(argv[1], "debug") != nullptr;
  RaiseDescriptorLimit();

  // The listening socket is made step by step here rather than with
  // TcpListen (platform/tcp.h): each step that fails has its own report
  // and exit status.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) {
    std::perror("Socket()");
    return 4;
  }
  listenFd.store(listener);
  // A restarted gateway can take its port back while old connections
  // linger in TIME_WAIT.
  const int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(settings.tcpPort);
  if (bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    std::perror("Bind()");
    return 3;
  }
  // A backlog of one would drop connection attempts whenever a few
  // clients arrive together (each then waits a second or more to retry).
  if (listen(listener, SOMAXCONN) != 0) {
    std::perror("Listen()");
    return 4;
  }

  for (;;) {
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      if (stopping.load()) {
        for (;;) pause();  // the signal thread ends the process
      }
      if (PassingAcceptFailure(error)) {
        if (error != EINTR && error != ECONNABORTED) {
          std::this_thread::sleep_for(std::chrono::milliseconds(kAcceptRetryMs));
        }
        continue;
      }
      std::perror("Accept()");
      return 5;
    }
    // Replies are single writes answering the peer's lines: send each at
    // once.
    TcpSetNoDelay(fd);
    StartConnectionThread(fd);
  }
}
