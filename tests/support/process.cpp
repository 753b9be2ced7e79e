/*
 * Runs helper programs for tests and polls for conditions with a deadline. Spawn forks and execs a
 * program in a chosen folder, with stdin on /dev/null, its output on given descriptors, and the
 * parent's environment with some entries overridden by name. Process keeps the child's pid, and
 * keeps its decoded status once it has been reaped. Stop, Wait and Running share that cached
 * status_, so a reaped child is neither signalled nor waited on again, and the destructor kills
 * only a child still unreaped. RunProgram makes a one-shot run with its output in temporary files,
 * and StartPipit combines file writing, Process and the TCP probe.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

extern char **environ;

// Joins program onto the folder given by the VIREO_BIN_DIR macro; whether the file exists is not
// checked.
std::string BinPath(const std::string &program) {
  return std::string(VIREO_BIN_DIR) + "/" + program;
}

namespace {

// Keeps each entry of our environment whose name (the text before the first '=') no entry of extra
// names, then appends all of extra, so extra wins: with PATH=/bin in ours and PATH=/x in extra,
// only PATH=/x is passed.
std::vector<std::string> MergedEnvironment(const std::vector<std::string> &extra) {
  std::vector<std::string> all;
  for (char **e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string key = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const std::string &x : extra) {
      if (x.substr(0, x.find('=')) == key) replaced = true;
    }
    if (!replaced) all.push_back(entry);
  }
  for (const std::string &x : extra) all.push_back(x);
  return all;
}

// argv and envp are built before the fork, so the child only calls chdir, open, dup2, execve and
// _exit. Their pointers point into program, args and envAll, which the child still holds in its
// copy of this frame at the exec.
pid_t Spawn(const std::string &program, const std::vector<std::string> &args,
            const std::string &dir, const std::vector<std::string> &env, int outFd, int errFd) {
  std::vector<std::string> envAll = MergedEnvironment(env);
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(program.c_str()));
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char *> envp;
  for (std::string &e : envAll) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = fork();
  // The parent returns here with the child's pid, or -1 when fork failed.
  if (pid != 0) return pid;
  // Child: only async-signal-safe calls from here on.
  if (chdir(dir.c_str()) != 0) _exit(126);
  int devnull = open("/dev/null", O_RDONLY);
  // stdin reads /dev/null, so a child waiting for input sees end of file at once; a negative outFd
  // or errFd leaves that stream as the parent's.
  if (devnull >= 0) dup2(devnull, 0);
  if (outFd >= 0) dup2(outFd, 1);
  if (errFd >= 0) dup2(errFd, 2);
  execve(program.c_str(), argv.data(), envp.data());
  _exit(127);
}

// Gives the exit code (0 to 255), or 128 + signal when killed (SIGKILL gives 137), or -1 for any
// other status.
int DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Waits for pid with bounded polling; returns the decoded status or -1.
int ReapWithin(pid_t pid, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    // WNOHANG makes waitpid return 0 while the child runs, so the deadline is checked every 5 ms;
    // a negative result (no such child) ends the wait with -1.
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return DecodeStatus(status);
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Gives "" when the file cannot be opened, because inserting the unopened buffer copies nothing.
std::string Slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

}  // namespace

// Only a started child whose status was never cached is killed, and it is then reaped so no zombie
// is left behind.
Process::~Process() {
  if (pid_ > 0 && status_ < 0) {
    kill(pid_, SIGKILL);
    ReapWithin(pid_, 5000);
  }
}

// stdout and stderr share one descriptor opened with O_TRUNC, so both land in one file that is
// emptied at each start. When the open fails, fd is -1 and the child keeps the parent's streams.
// The parent closes its copy right after the fork, since the child holds its own.
bool Process::Start(const std::string &program, const std::vector<std::string> &args,
                    const std::string &dir, const std::vector<std::string> &env,
                    const std::string &outFile) {
  std::string outPath = dir + "/" + outFile;
  int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_ = Spawn(program, args, dir, env, fd, fd);
  if (fd >= 0) close(fd);
  status_ = -1;
  return pid_ > 0;
}

// A child already reaped gets its cached status back and no signal is sent.
int Process::Stop(int signal, int timeoutMs) {
  if (pid_ <= 0) return -1;
  if (status_ >= 0) return status_;
  kill(pid_, signal);
  return Wait(timeoutMs);
}

int Process::Wait(int timeoutMs) {
  if (pid_ <= 0) return -1;
  if (status_ >= 0) return status_;
  int r = ReapWithin(pid_, timeoutMs);
  // Only a real status is cached; after a time-out status_ stays -1, so a later Wait, Stop or the
  // destructor still deals with the child.
  if (r >= 0) status_ = r;
  return r;
}

// Reaps on the spot when the child has exited and caches its status; waitpid's 0 means still
// running, and an error reports not running without caching anything.
bool Process::Running() {
  if (pid_ <= 0 || status_ >= 0) return false;
  int status = 0;
  pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    status_ = DecodeStatus(status);
    return false;
  }
  return r == 0;
}

// stdout and stderr go to two mkstemp files under /tmp, which are read back after the child is
// reaped and then unlinked. On a time-out the child gets SIGKILL and is reaped, -1 is returned,
// and whatever it wrote so far is still handed back.
int RunProgram(const std::string &program, const std::vector<std::string> &args,
               const std::string &dir, const std::vector<std::string> &env, std::string *out,
               std::string *err, int timeoutMs) {
  char outTmpl[] = "/tmp/vireo-out-XXXXXX";
  char errTmpl[] = "/tmp/vireo-err-XXXXXX";
  int outFd = mkstemp(outTmpl);
  int errFd = mkstemp(errTmpl);
  pid_t pid = Spawn(program, args, dir, env, outFd, errFd);
  if (outFd >= 0) close(outFd);
  if (errFd >= 0) close(errFd);
  int status = -1;
  if (pid > 0) {
    status = ReapWithin(pid, timeoutMs);
    if (status < 0) {
      kill(pid, SIGKILL);
      ReapWithin(pid, 5000);
    }
  }
  if (out != nullptr) *out = Slurp(outTmpl);
  if (err != nullptr) *err = Slurp(errTmpl);
  unlink(outTmpl);
  unlink(errTmpl);
  return status;
}

// The condition is checked before the first sleep, so one that is already true returns at once,
// and a timeoutMs of 0 still calls it once.
bool WaitUntil(const std::function<bool()> &condition, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int FreeTcpPort() {
  // The kernel's own choice (bind to port 0) comes from the ephemeral range,
  // which the outgoing connections of tests running beside this one draw
  // from too: one of them could take the port before the server binds it.
  // So the port is drawn below that range and checked by binding it on
  // every address, as the servers do.
  std::random_device seed;
  std::mt19937 draw(seed());
  std::uniform_int_distribution<int> pick(20000, 32000);
  // Up to 200 random ports between 20000 and 32000 are tried. Each probe socket is closed at once,
  // so a port is only known to be free at the moment of its check. Returns -1 when socket fails or
  // every draw was taken.
  for (int attempt = 0; attempt < 200; ++attempt) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    int port = pick(draw);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool bound = bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    close(fd);
    if (bound) return port;
  }
  return -1;
}

bool TcpListening(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// SNPP.INI is written and closed in its own block before the start, so pipit reads a complete
// file; a failed write returns false without starting anything.
bool StartPipit(Process &pipit, const std::string &dir, int port,
                const std::vector<std::string> &env) {
  {
    std::ofstream ini(dir + "/SNPP.INI");
    ini << "TcpPort = " << port << "\n";
    if (!ini) return false;
  }
  if (!pipit.Start(BinPath("pipit"), {}, dir, env)) return false;
  // Uses WaitUntil's default of 10 s.
  return WaitUntil([&] { return TcpListening(port); });
}

bool WaitForPagedDebug(const std::string &dir) {
  return WaitUntil([&] {
    std::ifstream in(dir + "/console.txt");
    std::stringstream console;
    console << in.rdbuf();
    const std::string text = console.str();
    // The whole of console.txt is re-read on each poll, and a '.' anywhere after the start line
    // counts; a missing file reads as empty and means not yet.
    size_t started = text.find("started successfully\n");
    return started != std::string::npos && text.find('.', started) != std::string::npos;
  });
}
