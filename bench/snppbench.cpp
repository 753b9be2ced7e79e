// snppbench - pages accepted per second by the SNPP gateway pipit.
//
// Starts pipit (the program beside this one) in a scratch folder with
// its own pipe directory and a free port named in SNPP.INI; behind it a
// pipe server in this process stands in for paged and answers every
// request "OK" at once.  Beside it runs a minimal TCP line-echo server
// (one thread per connection, like pipit) as the floor of what the
// network and the threads themselves cost.
//
// Measurements, in one run:
//   1. pages: client threads each page over and over, one connection per
//      page: connect, read the greeting, PAGE, MESS, SEND, QUIT (four
//      round trips), read the close.  The same number of client threads
//      make the same four round trips per connection with the echo
//      server.  Prints pages (or echo connections) per second and the
//      median and 99th-percentile time of one, then
//      "ratio to echo: X.XX", pipit's rate over the echo server's.
//   2. held: opens N connections to pipit at once (default 1000), reads
//      each greeting, then asks RESE on every one of them while all are
//      open, and prints "held N concurrent connections" when every one
//      answered.
//
// Usage: snppbench [--seconds S] [--clients C] [--hold N]
// Exit status 0; 1 when pipit could not be started, a page failed, or
// not every connection was held.
//
// Threads: the main thread drives the runs; client threads exist only
// during a measurement; the pipe server's threads and the echo server's
// accept thread live from their start to their stop, echo connection
// threads as long as their connection.  The scratch folder is removed at
// the end.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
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
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/pipe.h"
#include "tests/support/recording_pipe.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPipeInstances = 16;
constexpr int kIoTimeoutMs = 10000;

// ---- The stand-in for paged -------------------------------------------------

// ---- The echo server ------------------------------------------------------------

// Accepts on 127.0.0.1 and sends every line straight back, one thread per
// connection.
class EchoServer {
 public:
  ~EchoServer() { Stop(); }

  // Returns the port, or 0.
  int Start() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(fd_, SOMAXCONN) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
      return 0;
    }
    thread_ = std::thread([this] { AcceptLoop(); });
    return ntohs(address.sin_port);
  }

  void Stop() {
    if (!thread_.joinable()) return;
    stopping_.store(true);
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
    // Connection threads end when their clients close; wait for them.
    while (live_.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

 private:
  void AcceptLoop() {
    for (;;) {
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (stopping_.load()) {
        if (c >= 0) close(c);
        return;
      }
      if (c < 0) continue;
      const int on = 1;
      setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      ++live_;
      std::thread([this, c] {
        char buffer[300];
        std::string line;
        for (;;) {
          ssize_t n = recv(c, buffer, sizeof buffer, 0);
          if (n <= 0) break;
          for (ssize_t i = 0; i < n; ++i) {
            line += buffer[i];
            if (buffer[i] == '\n') {
              send(c, line.data(), line.size(), MSG_NOSIGNAL);
              line.clear();
            }
          }
        }
        close(c);
        --live_;
      }).detach();
    }
  }

  int fd_ = -1;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> live_{0};
};

// ---- pipit as a child process ---------------------------------------------------

class PipitProcess {
 public:
  ~PipitProcess() { Stop(); }

  // Starts program in dir with VIREO_PIPE_DIR=pipeDir, its console in
  // dir/console.txt.  Returns 0, or an errno value.
  int Start(const std::string &program, const std::string &dir, const std::string &pipeDir) {
    if (access(program.c_str(), X_OK) != 0) return errno;
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "VIREO_PIPE_DIR=", 15) != 0) env.emplace_back(*e);
    }
    env.push_back("VIREO_PIPE_DIR=" + pipeDir);
    std::vector<char *> envp;
    for (std::string &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string console = dir + "/console.txt";
    char *argv[] = {const_cast<char *>("pipit"), nullptr};
    pid_ = fork();
    if (pid_ < 0) return errno;
    if (pid_ == 0) {
      int out = open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (chdir(dir.c_str()) != 0 || out < 0) _exit(127);
      dup2(out, 1);
      dup2(out, 2);
      execve(program.c_str(), argv, envp.data());
      _exit(127);
    }
    return 0;
  }

  bool Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    return true;
  }

  // SIGTERM, up to 5 s to end, then SIGKILL.
  void Stop() {
    if (!Running()) return;
    kill(pid_, SIGTERM);
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < deadline) {
      if (!Running()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// ---- A client connection ------------------------------------------------------

class Connection {
 public:
  ~Connection() { Close(); }

  bool Open(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) return false;
    const int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return true;
  }

  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    buffered_.clear();
  }

  bool Send(const char *text) {
    const size_t length = std::strlen(text);
    return send(fd_, text, length, MSG_NOSIGNAL) == static_cast<ssize_t>(length);
  }

  // Reads one line; true when it begins with prefix.
  bool Expect(const char *prefix) {
    for (;;) {
      size_t lf = buffered_.find('\n');
      if (lf != std::string::npos) {
        bool ok = buffered_.compare(0, std::strlen(prefix), prefix) == 0;
        buffered_.erase(0, lf + 1);
        return ok;
      }
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, kIoTimeoutMs) <= 0) return false;
      char chunk[512];
      ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buffered_.append(chunk, static_cast<size_t>(n));
    }
  }

  // Waits for the other side to close.
  bool ExpectClose() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, kIoTimeoutMs) <= 0) return false;
    char c;
    return recv(fd_, &c, 1, 0) == 0;
  }

  bool Ask(const char *line, const char *prefix) { return Send(line) && Expect(prefix); }

 private:
  int fd_ = -1;
  std::string buffered_;
};

// One page through pipit on its own connection.
bool PageOnce(int port) {
  Connection c;
  return c.Open(port) && c.Expect("220 ") && c.Ask("PAGE 5551234\r\n", "250 ") &&
         c.Ask("MESS Bench page\r\n", "250 ") && c.Ask("SEND\r\n", "250 ") &&
         c.Ask("QUIT\r\n", "221 ") && c.ExpectClose();
}

// The same four round trips with the echo server.
bool EchoOnce(int port) {
  Connection c;
  return c.Open(port) && c.Ask("PAGE 5551234\r\n", "PAGE") &&
         c.Ask("MESS Bench page\r\n", "MESS") && c.Ask("SEND\r\n", "SEND") &&
         c.Ask("QUIT\r\n", "QUIT");
}

struct RunResult {
  long done = 0;
  long errors = 0;
  double perSecond = 0;
  double medianUs = 0;
  double p99Us = 0;
};

RunResult Measure(bool (*once)(int), int port, int clients, double seconds) {
  std::vector<std::vector<long>> latencies(static_cast<size_t>(clients));
  std::vector<long> errors(static_cast<size_t>(clients), 0);
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::microseconds(static_cast<long>(seconds * 1e6));
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      std::vector<long> &mine = latencies[static_cast<size_t>(c)];
      while (Clock::now() < deadline) {
        auto t0 = Clock::now();
        bool ok = once(port);
        auto t1 = Clock::now();
        if (!ok) {
          ++errors[static_cast<size_t>(c)];
          continue;
        }
        mine.push_back(static_cast<long>(
            std::chrono::duration_cast<std::chrono::microseconds>(t1 - t0).count()));
      }
    });
  }
  for (std::thread &t : threads) t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  RunResult r;
  std::vector<long> all;
  for (size_t c = 0; c < latencies.size(); ++c) {
    all.insert(all.end(), latencies[c].begin(), latencies[c].end());
    r.errors += errors[c];
  }
  r.done = static_cast<long>(all.size());
  if (!all.empty()) {
    std::sort(all.begin(), all.end());
    r.medianUs = static_cast<double>(all[all.size() / 2]);
    r.p99Us = static_cast<double>(all[std::min(all.size() - 1, (all.size() * 99) / 100)]);
    r.perSecond = static_cast<double>(all.size()) / elapsed;
  }
  return r;
}

void PrintRow(const char *target, int clients, const RunResult &r) {
  std::printf("%-6s %7d %10ld %10.0f %10.0f %10.0f %7ld\n", target, clients, r.done, r.perSecond,
              r.medianUs, r.p99Us, r.errors);
  std::fflush(stdout);
}

// Opens count connections to pipit, then asks RESE on each while all are
// open.  Returns the number that answered.
int HoldConnections(int port, int count) {
  std::vector<std::unique_ptr<Connection>> held;
  held.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    auto c = std::make_unique<Connection>();
    if (!c->Open(port) || !c->Expect("220 ")) break;
    held.push_back(std::move(c));
  }
  int answered = 0;
  for (auto &c : held) {
    if (c->Ask("RESE\r\n", "250 RESET OK")) ++answered;
  }
  return answered;
}

int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

bool WaitForPipit(PipitProcess &pipit, int port) {
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    if (!pipit.Running()) return false;
    Connection c;
    if (c.Open(port) && c.Expect("220 ")) return c.Ask("QUIT\r\n", "221 ");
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

bool ReadNumber(const char *text, double low, double high, double *value) {
  char *end = nullptr;
  double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(v >= low) || !(v <= high)) return false;
  *value = v;
  return true;
}

int Usage() {
  std::fprintf(stderr, "usage: snppbench [--seconds S] [--clients C] [--hold N]\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  double seconds = 2;
  double clients = 50;
  double hold = 1000;
  for (int i = 1; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    if (std::strcmp(argv[i], "--seconds") == 0 && hasValue) {
      if (!ReadNumber(argv[++i], 0.1, 600, &seconds)) return Usage();
    } else if (std::strcmp(argv[i], "--clients") == 0 && hasValue) {
      if (!ReadNumber(argv[++i], 1, 500, &clients)) return Usage();
    } else if (std::strcmp(argv[i], "--hold") == 0 && hasValue) {
      if (!ReadNumber(argv[++i], 0, 20000, &hold)) return Usage();
    } else {
      return Usage();
    }
  }
  signal(SIGPIPE, SIG_IGN);
  // The held connections need a descriptor each.
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }

  char rootTemplate[] = "/tmp/vireo-snppbench-XXXXXX";
  if (mkdtemp(rootTemplate) == nullptr) {
    std::perror("snppbench: mkdtemp");
    return 1;
  }
  const std::string root = rootTemplate;
  const std::string pipitDir = root + "/pipit";
  const std::string pipes = root + "/pipes";
  std::error_code ignored;
  std::filesystem::create_directories(pipitDir, ignored);
  std::filesystem::create_directories(pipes, ignored);

  const int port = FreePort();
  if (FILE *f = std::fopen((pipitDir + "/SNPP.INI").c_str(), "w")) {
    std::fprintf(f, "TcpPort = %d\n", port);
    std::fclose(f);
  }
  setenv("VIREO_PIPE_DIR", pipes.c_str(), 1);

  // pipit first, before any thread of ours exists (it is started by fork).
  PipitProcess pipit;
  const std::string program = SelfDirectory() + "/pipit";
  int status = 0;
  int rc = pipit.Start(program, pipitDir, pipes);
  RecordingPipeServer paged;
  EchoServer echo;
  const int echoPort = rc == 0 ? echo.Start() : 0;
  if (rc != 0 || paged.Start("OK", kPipeInstances, false) != 0 || echoPort == 0 ||
      !WaitForPipit(pipit, port)) {
    std::fprintf(stderr, "snppbench: cannot start %s, the pipe server or the echo server\n",
                 program.c_str());
    pipit.Stop();
    std::filesystem::remove_all(root, ignored);
    return 1;
  }

  const int threads = static_cast<int>(clients);
  std::printf("One page per connection (PAGE, MESS, SEND, QUIT), %.1f s per run\n", seconds);
  std::printf("%-6s %7s %10s %10s %10s %10s %7s\n", "target", "clients", "done", "per_s",
              "median_us", "p99_us", "errors");
  const RunResult pages = Measure(PageOnce, port, threads, seconds);
  PrintRow("pipit", threads, pages);
  const RunResult echoes = Measure(EchoOnce, echoPort, threads, seconds);
  PrintRow("echo", threads, echoes);
  if (pages.errors > 0 || pages.done == 0 || echoes.done == 0) status = 1;
  if (echoes.perSecond > 0) {
    std::printf("ratio to echo: %.2f\n", pages.perSecond / echoes.perSecond);
  } else {
    std::printf("ratio to echo: n/a\n");
  }
  if (paged.RequestCount() < pages.done) status = 1;

  const int wanted = static_cast<int>(hold);
  if (wanted > 0) {
    const int held = HoldConnections(port, wanted);
    if (held == wanted) {
      std::printf("held %d concurrent connections\n", held);
    } else {
      std::printf("held only %d of %d concurrent connections\n", held, wanted);
      status = 1;
    }
  }

  pipit.Stop();
  paged.Stop();
  echo.Stop();
  std::filesystem::remove_all(root, ignored);
  return status;
}
