// pipebench - request round trips through \PIPE\PAGED.
//
// Starts its own paged (the program beside this one) in a scratch folder
// with its own pipe directory and a minimal page.ini, and a plain
// SOCK_SEQPACKET echo server (ten threads, another scratch pipe
// directory) as the floor of what the pipe itself costs.  Then 1, 4 and
// 10 client threads send ShowQueues requests (option 0) for a while, one
// connection per transaction as the clients do, and the requests per
// second, median and p99 latency of each are printed, then
// "ratio at 10 clients: X.XX", paged's rate over the echo server's.
//
// The second table measures timed pages: what saving at.dat before the
// reply costs.  Two request services are forked (each in its own scratch
// folder and pipe directory, ten threads serving the pipe): "saved" runs
// paged's request handling with its save (the timed page or delete is
// written to at.dat, fsynced, renamed and the folder fsynced before the
// reply: SaveChangedAtFile), "deferred" the same handling without the
// save (at.dat left to the 180 s saver, as before).  Each client thread
// alternates an "in 600 minutes" page for its own pager ID and a delete
// of it, so the AT queue stays small.  It prints both rows per client
// count, then "save ratio at 1 client: X.XX" (deferred rate over saved
// rate) and "save cost per request: N us" (the difference of the
// medians at one client).
//
// Usage: pipebench [--seconds S] [--echo-only] [--idle N]
//   --seconds S   length of each measurement (default 0.5)
//   --echo-only   measure the echo server alone
//   --idle N      before the runs, open N local connections to paged that
//                 send nothing, time one ShowQueues call beside them
//                 ("with N idle connections: reply after X ms, result R"),
//                 and close them again
// Exit status 0; 1 when paged could not be started or measured, or when
// any transaction failed.
//
// Threads: the main thread drives the runs; client threads exist only
// during a measurement; the echo server's ten threads live from its
// start to its stop.  No exceptions are used; a scratch folder is removed
// at the end.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/config.h"
#include "common/number.h"
#include "platform/pipe.h"
#include "server/at_file.h"
#include "server/request.h"
#include "server/service.h"
#include "server/state.h"
#include "tests/support/process.h"
#include "tests/support/requests.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kEchoInstances = 10;
constexpr size_t kClientReplyCapacity = 3000;  // what the clients read
constexpr int kCallTimeoutMs = 10000;
constexpr const char *kPagedPipe = "\\PIPE\\PAGED";

// --- The echo server -----------------------------------------------------

// Ten threads accepting from one SOCK_SEQPACKET socket, each sending every
// message straight back: the pipe's own cost, without any request work.
class EchoServer {
 public:
  ~EchoServer() { Stop(); }

  // Returns 0, or an errno value.
  int Start(const std::string &path) {
    path_ = path;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return ENAMETOOLONG;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return errno;
    unlink(path.c_str());
    if (bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(fd_, 64) != 0) {
      return errno;
    }
    for (int i = 0; i < kEchoInstances; ++i) threads_.emplace_back(&EchoServer::Serve, this);
    return 0;
  }

  // Wakes each thread with one last connection and joins them all.
  void Stop() {
    if (fd_ < 0) return;
    stopping_.store(true);
    for (size_t i = 0; i < threads_.size(); ++i) {
      int c = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
      if (c >= 0) {
        connect(c, reinterpret_cast<sockaddr *>(&address), sizeof address);
        close(c);
      }
    }
    for (std::thread &t : threads_) t.join();
    threads_.clear();
    close(fd_);
    fd_ = -1;
    unlink(path_.c_str());
  }

 private:
  void Serve() {
    std::vector<char> buffer(17000);
    for (;;) {
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (stopping_.load()) {
        if (c >= 0) close(c);
        return;
      }
      if (c < 0) continue;
      for (;;) {
        ssize_t n = recv(c, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        if (send(c, buffer.data(), static_cast<size_t>(n), MSG_NOSIGNAL) < 0) break;
      }
      close(c);
    }
  }

  int fd_ = -1;
  std::string path_;
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> threads_;
};

// --- Measuring ---------------------------------------------------------------

struct RunResult {
  long requests = 0;
  long errors = 0;
  int lastError = 0;
  double perSecond = 0;
  double medianUs = 0;
  double p99Us = 0;
};

// One transaction.  Returns the PipeCall result.
int CallOnce(const std::vector<uint8_t> &request, char *reply) {
  size_t got = 0;
  return PipeCall(kPagedPipe, request.data(), request.size(), reply, kClientReplyCapacity, &got,
                  kCallTimeoutMs);
}

// clients threads each make the calls of makeCall(client) back to back
// for seconds, timing each; a call returns 0 when it was answered as
// expected, else its error.
RunResult MeasureCalls(int clients, double seconds,
                       const std::function<std::function<int()>(int client)> &makeCall) {
  std::vector<std::vector<long>> latencies(static_cast<size_t>(clients));
  std::vector<long> errors(static_cast<size_t>(clients), 0);
  std::vector<int> lastErrors(static_cast<size_t>(clients), 0);
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::microseconds(static_cast<long>(seconds * 1e6));
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      const std::function<int()> call = makeCall(c);
      std::vector<long> &mine = latencies[static_cast<size_t>(c)];
      mine.reserve(100000);
      while (Clock::now() < deadline) {
        auto t0 = Clock::now();
        int rc = call();
        auto t1 = Clock::now();
        if (rc != 0) {
          ++errors[static_cast<size_t>(c)];
          lastErrors[static_cast<size_t>(c)] = rc;
          continue;
        }
        mine.push_back(static_cast<long>(
            std::chrono::duration_cast<std::chrono::microseconds>(t1 - t0).count()));
      }
    });
  }
  for (std::thread &t : threads) t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

  RunResult result;
  std::vector<long> all;
  for (size_t c = 0; c < latencies.size(); ++c) {
    all.insert(all.end(), latencies[c].begin(), latencies[c].end());
    result.errors += errors[c];
    if (lastErrors[c] != 0) result.lastError = lastErrors[c];
  }
  result.requests = static_cast<long>(all.size());
  if (!all.empty()) {
    std::sort(all.begin(), all.end());
    result.medianUs = static_cast<double>(all[all.size() / 2]);
    size_t p99 = (all.size() * 99 + 99) / 100;
    result.p99Us = static_cast<double>(all[std::min(p99, all.size()) - 1]);
    result.perSecond = static_cast<double>(all.size()) / elapsed;
  }
  return result;
}

// clients threads send request back to back for seconds.  The pipe
// directory is taken from VIREO_PIPE_DIR, set by the caller while no
// client thread runs.
RunResult Measure(const std::vector<uint8_t> &request, int clients, double seconds) {
  return MeasureCalls(clients, seconds, [&](int) {
    auto reply = std::make_shared<std::vector<char>>(kClientReplyCapacity);
    return std::function<int()>([&request, reply] { return CallOnce(request, reply->data()); });
  });
}

void PrintRow(const char *target, int clients, const RunResult &r) {
  std::printf("%-6s %7d %12.0f %10.0f %10.0f %8ld", target, clients, r.perSecond, r.medianUs,
              r.p99Us, r.errors);
  if (r.errors > 0) std::printf("  (last error %d)", r.lastError);
  std::printf("\n");
  std::fflush(stdout);
}

// --- Timed pages with and without the save ---------------------------------

// A request service in a forked child: the server library's request
// handling behind ten threads on \PIPE\PAGED of pipeDir, in folder dir
// (at.dat and log.txt land there).  Each request is decoded and handled
// under requestLock as paged's service does; with save, at.dat is then
// saved before the reply (SaveChangedAtFile, as paged does), without it
// at.dat is left alone.  Fork it
// before the parent starts any thread.  Returns the child's pid, or -1.
pid_t ForkRequestService(const std::string &dir, const std::string &pipeDir, bool save) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  // The child: SIGTERM ends it (blocked here, taken by sigwait below).
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  if (chdir(dir.c_str()) != 0) _exit(1);
  setenv("VIREO_PIPE_DIR", pipeDir.c_str(), 1);
  int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (devNull >= 0) dup2(devNull, STDOUT_FILENO);  // the "Queued" lines
  ServerState *s = CreateServerState();
  if (s == nullptr) _exit(1);
  LoadConfig(s->config, "page.ini");
  static PipeListener listener;
  if (listener.Open("PAGED") != 0) _exit(1);
  for (int i = 0; i < kEchoInstances; ++i) {
    std::thread([s, save] {
      std::vector<uint8_t> buffer(kRequestBufferCapacity);
      std::unique_ptr<PageRequest> request(new PageRequest);
      PipeConnection conn;
      while (listener.Accept(&conn) == 0) {
        for (;;) {
          size_t got = 0;
          conn.Read(buffer.data(), buffer.size(), &got);
          if (got == 0) break;
          // What paged's request service does for a request without a
          // group: handle it, save at.dat when it changed, reply.
          std::lock_guard<CheckedMutex> hold(s->requestLock);
          s->replyLength = 0;
          if (DecodePageRequest(buffer.data(), got, request.get()) == 0) {
            HandleRequest(*s, *request, request->name, request->message);
            if (save) SaveChangedAtFile(*s);
          }
          conn.Write(s->reply, static_cast<size_t>(s->replyLength));
        }
        conn.Disconnect();
      }
    }).detach();
  }
  int received = 0;
  sigwait(&stop, &received);
  _exit(0);
}

// Polls until a ShowQueues transaction with the pipe of pipeDir succeeds.
bool WaitForPipe(const std::string &pipeDir, int timeoutMs) {
  setenv("VIREO_PIPE_DIR", pipeDir.c_str(), 1);
  const std::vector<uint8_t> probe = EncodeRequest(RequestFields{kCommandShowQueues});
  std::vector<char> reply(kClientReplyCapacity);
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Clock::now() < deadline) {
    size_t got = 0;
    if (PipeCall(kPagedPipe, probe.data(), probe.size(), reply.data(), reply.size(), &got, 500) ==
        0) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// clients threads each alternate a timed page for pager ID "b<client>"
// and its delete, for seconds; every transaction must be answered "OK"
// (a reply other than "OK" counts as error -1).
RunResult MeasureTimedPages(int clients, double seconds) {
  return MeasureCalls(clients, seconds, [](int c) {
    const std::string id = "b" + std::to_string(c);
    RequestFields page;
    page.command = kCommandPageAsGiven;
    page.timing = kTimingInMinutes;
    page.minute = 600;
    page.name = id.c_str();
    page.message = "benchmark page";
    RequestFields erase;
    erase.command = kCommandDeleteAt;
    erase.timing = 0;
    erase.name = id.c_str();
    auto requests = std::make_shared<std::vector<std::vector<uint8_t>>>(
        std::vector<std::vector<uint8_t>>{EncodeRequest(page), EncodeRequest(erase)});
    auto reply = std::make_shared<std::vector<char>>(kClientReplyCapacity);
    auto n = std::make_shared<long>(0);
    return std::function<int()>([requests, reply, n] {
      const std::vector<uint8_t> &request = (*requests)[static_cast<size_t>((*n)++ % 2)];
      size_t got = 0;
      int rc = PipeCall(kPagedPipe, request.data(), request.size(), reply->data(), reply->size(),
                        &got, kCallTimeoutMs);
      if (rc != 0) return rc;
      return got == 2 && (*reply)[0] == 'O' && (*reply)[1] == 'K' ? 0 : -1;
    });
  });
}

void StopChild(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}

// Polls until a transaction succeeds, paged has exited, or timeoutMs passed.
bool WaitForPaged(Process &paged, const std::vector<uint8_t> &request, int timeoutMs) {
  std::vector<char> reply(kClientReplyCapacity);
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Clock::now() < deadline) {
    if (!paged.Running()) return false;
    size_t got = 0;
    if (PipeCall(kPagedPipe, request.data(), request.size(), reply.data(), reply.size(), &got,
                 500) == 0) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::string SelfDirectory() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  path[n] = '\0';
  std::string self(path);
  size_t slash = self.rfind('/');
  return slash == std::string::npos ? "." : self.substr(0, slash);
}

bool WriteFile(const std::string &path, const char *text) {
  FILE *f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  bool ok = std::fputs(text, f) >= 0;
  return std::fclose(f) == 0 && ok;
}

// Holds idle connections open to paged and times one transaction of a
// good client beside them (time-out kIdleCallTimeoutMs).
void MeasureBesideIdle(const std::vector<uint8_t> &request, int idle) {
  constexpr int kIdleCallTimeoutMs = 15000;
  std::vector<PipeClient> holders(static_cast<size_t>(idle));
  int opened = 0;
  for (PipeClient &h : holders) {
    if (h.Open(kPagedPipe, kCallTimeoutMs) == 0) ++opened;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the server take them
  std::vector<char> reply(kClientReplyCapacity);
  size_t got = 0;
  auto t0 = Clock::now();
  int rc = PipeCall(kPagedPipe, request.data(), request.size(), reply.data(), reply.size(), &got,
                    kIdleCallTimeoutMs);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
  std::printf("with %d idle connections: reply after %lld ms, result %d\n", opened,
              static_cast<long long>(ms), rc);
  std::fflush(stdout);
}

int Usage() {
  std::fprintf(stderr, "usage: pipebench [--seconds S] [--echo-only] [--idle N]\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  double seconds = 0.5;
  bool echoOnly = false;
  int idle = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      char *end = nullptr;
      seconds = std::strtod(argv[++i], &end);
      if (end == argv[i] || *end != '\0' || !(seconds > 0) || seconds > 600) return Usage();
    } else if (std::strcmp(argv[i], "--echo-only") == 0) {
      echoOnly = true;
    } else if (std::strcmp(argv[i], "--idle") == 0 && i + 1 < argc) {
      long n = 0;
      if (ParseDigits(argv[i + 1], std::strlen(argv[i + 1]), 1, 100, &n) != 0) return Usage();
      ++i;
      idle = static_cast<int>(n);
    } else {
      return Usage();
    }
  }
  signal(SIGPIPE, SIG_IGN);

  char rootTemplate[] = "/tmp/vireo-bench-XXXXXX";
  if (mkdtemp(rootTemplate) == nullptr) {
    std::perror("pipebench: mkdtemp");
    return 1;
  }
  const std::string root = rootTemplate;
  const std::string pagedDir = root + "/paged";
  const std::string pagedPipes = root + "/paged-pipes";
  const std::string echoPipes = root + "/echo-pipes";
  std::error_code ignored;
  for (const std::string &d : {pagedDir, pagedPipes, echoPipes}) {
    std::filesystem::create_directories(d, ignored);
  }

  const std::vector<uint8_t> request = EncodeRequest(RequestFields{kCommandShowQueues});
  int status = 0;

  // The two request services of the timed-page table, forked before any
  // thread of ours exists.
  const char *benchIni =
      "PagerSystemsSection\n"
      "[Bench]\nSystemType = Tap\nPort = \"/dev/null\"\nMaxMessageLength = 230\n"
      "NameSection\n"
      "[Bench User]\nPageID = \"1000\"\nPagerType = Alphanumeric\nSystemName = \"Bench\"\n";
  const std::string savedDir = root + "/saved";
  const std::string savedPipes = root + "/saved-pipes";
  const std::string deferredDir = root + "/deferred";
  const std::string deferredPipes = root + "/deferred-pipes";
  for (const std::string &d : {savedDir, savedPipes, deferredDir, deferredPipes}) {
    std::filesystem::create_directories(d, ignored);
  }
  WriteFile(savedDir + "/page.ini", benchIni);
  WriteFile(deferredDir + "/page.ini", benchIni);
  std::fflush(nullptr);
  const pid_t savedPid = echoOnly ? -1 : ForkRequestService(savedDir, savedPipes, true);
  const pid_t deferredPid = echoOnly ? -1 : ForkRequestService(deferredDir, deferredPipes, false);

  // paged first, before any thread of ours exists (it is started by fork).
  Process paged;
  bool pagedUp = false;
  if (!echoOnly) {
    const std::string program = SelfDirectory() + "/paged";
    WriteFile(pagedDir + "/page.ini", benchIni);
    if (access(program.c_str(), X_OK) != 0) {
      std::fprintf(stderr, "pipebench: cannot start %s: %s\n", program.c_str(),
                   std::strerror(errno));
    } else if (!paged.Start(program, {}, pagedDir, {"VIREO_PIPE_DIR=" + pagedPipes})) {
      std::fprintf(stderr, "pipebench: cannot start %s\n", program.c_str());
    } else {
      setenv("VIREO_PIPE_DIR", pagedPipes.c_str(), 1);
      pagedUp = WaitForPaged(paged, request, 10000);
      if (!pagedUp) std::fprintf(stderr, "pipebench: paged did not answer on its pipe\n");
    }
    if (!pagedUp) status = 1;
  }

  EchoServer echo;
  int rc = echo.Start(echoPipes + "/PAGED");
  if (rc != 0) {
    std::fprintf(stderr, "pipebench: echo server: %s\n", std::strerror(rc));
    paged.Stop(SIGTERM, 5000);
    StopChild(savedPid);
    StopChild(deferredPid);
    std::filesystem::remove_all(root, ignored);
    return 1;
  }

  if (pagedUp && idle > 0) {
    setenv("VIREO_PIPE_DIR", pagedPipes.c_str(), 1);
    MeasureBesideIdle(request, idle);
  }

  std::printf("ShowQueues round trips, one connection each, %.1f s per run\n", seconds);
  std::printf("%-6s %7s %12s %10s %10s %8s\n", "target", "clients", "requests/s", "median_us",
              "p99_us", "errors");
  double pagedAt10 = 0;
  double echoAt10 = 0;
  for (int clients : {1, 4, 10}) {
    if (pagedUp) {
      setenv("VIREO_PIPE_DIR", pagedPipes.c_str(), 1);
      RunResult r = Measure(request, clients, seconds);
      PrintRow("paged", clients, r);
      if (r.errors > 0 || r.requests == 0) status = 1;
      if (clients == 10) pagedAt10 = r.perSecond;
    }
    setenv("VIREO_PIPE_DIR", echoPipes.c_str(), 1);
    RunResult r = Measure(request, clients, seconds);
    PrintRow("echo", clients, r);
    if (r.errors > 0 || r.requests == 0) status = 1;
    if (clients == 10) echoAt10 = r.perSecond;
  }
  if (pagedUp && echoAt10 > 0) {
    std::printf("ratio at 10 clients: %.2f\n", pagedAt10 / echoAt10);
  } else {
    std::printf("ratio at 10 clients: n/a\n");
  }

  if (!echoOnly) {
    const bool up = savedPid > 0 && deferredPid > 0 && WaitForPipe(savedPipes, 10000) &&
                    WaitForPipe(deferredPipes, 10000);
    if (!up) {
      std::fprintf(stderr, "pipebench: the timed-page request services did not answer\n");
      status = 1;
    } else {
      std::printf(
          "\nTimed pages (\"in 600 minutes\" and its delete, alternately), one connection "
          "each, %.1f s per run\n",
          seconds);
      std::printf("%-8s %7s %12s %10s %10s %8s\n", "at.dat", "clients", "requests/s", "median_us",
                  "p99_us", "errors");
      RunResult saved1;
      RunResult deferred1;
      for (int clients : {1, 4, 10}) {
        setenv("VIREO_PIPE_DIR", savedPipes.c_str(), 1);
        const RunResult withSave = MeasureTimedPages(clients, seconds);
        setenv("VIREO_PIPE_DIR", deferredPipes.c_str(), 1);
        const RunResult without = MeasureTimedPages(clients, seconds);
        const RunResult *rows[2] = {&withSave, &without};
        const char *labels[2] = {"saved", "deferred"};
        for (int i = 0; i < 2; ++i) {
          const RunResult &r = *rows[i];
          std::printf("%-8s %7d %12.0f %10.0f %10.0f %8ld\n", labels[i], clients, r.perSecond,
                      r.medianUs, r.p99Us, r.errors);
          if (r.errors > 0 || r.requests == 0) status = 1;
        }
        std::fflush(stdout);
        if (clients == 1) {
          saved1 = withSave;
          deferred1 = without;
        }
      }
      if (saved1.perSecond > 0) {
        std::printf("save ratio at 1 client: %.2f\n", deferred1.perSecond / saved1.perSecond);
        std::printf("save cost per request: %.0f us\n", saved1.medianUs - deferred1.medianUs);
      }
    }
  }

  StopChild(savedPid);
  StopChild(deferredPid);
  echo.Stop();
  paged.Stop(SIGTERM, 5000);  // SIGKILL when it has not ended by then
  std::filesystem::remove_all(root, ignored);
  return status;
}
