// deliverybench - how close page delivery comes to the waits it must make.
//
// Starts the simulated modem (modemsim, the program beside this one) in a
// scratch folder with a TAP terminal that answers everything at once,
// queues N pages for a person on that terminal, and times one dispatch
// pass of the real engine delivering them over the pseudo-terminal: one
// call per page.  The floor is what each TAP call must wait by design
// when the terminal answers at once: the drain's 500 ms of silence, the
// 600 ms before the hang-up, and the 1500 ms pause after the call.  The
// last line is "ratio to floor: X.XX" (seconds per page over the floor);
// the idle steps of the waits must not add up to more than a few percent.
//
// Usage: deliverybench [--pages N]   (1 to 39, default 10)
// Exit status 0; 1 when the simulator could not be started or a page was
// not delivered.
//
// Threads: the main thread runs the engine (the port's reader thread runs
// beside it during each call).  No exceptions; the scratch folder is
// removed at the end.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "common/config.h"
#include "common/number.h"
#include "engine/dispatch.h"
#include "engine/modem.h"
#include "engine/serial.h"
#include "server/queue.h"
#include "server/state.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// The fixed waits of one TAP call whose terminal answers at once.
constexpr double kFloorDrainS = kDrainSilenceMs / 1000.0;
constexpr double kFloorHangUpS = kCloseHangUpDelayMs / 1000.0;
constexpr double kFloorAfterCallS = kAfterCallPauseMs / 1000.0;
constexpr double kFloorPerPageS = kFloorDrainS + kFloorHangUpS + kFloorAfterCallS;

std::string SelfDirectory() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  path[n] = '\0';
  std::string self(path);
  size_t slash = self.rfind('/');
  return slash == std::string::npos ? "." : self.substr(0, slash);
}

bool WriteFile(const std::string &path, const std::string &text) {
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out);
}

std::string ReadFile(const std::string &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

int CountLines(const std::string &text, const std::string &start) {
  int n = 0;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) n += line.rfind(start, 0) == 0 ? 1 : 0;
  return n;
}

// modemsim as a child process, ended by SIGTERM.
class Simulator {
 public:
  ~Simulator() { Stop(); }

  // Returns 0, or an errno value.
  int Start(const std::string &dir) {
    std::string program = SelfDirectory() + "/modemsim";
    if (access(program.c_str(), X_OK) != 0) return errno;
    std::string link = dir + "/modem";
    std::string pages = dir + "/pages.txt";
    std::string calls = dir + "/calls.txt";
    std::string book = dir + "/phonebook.txt";
    std::string console = dir + "/modemsim.txt";
    char *argv[] = {const_cast<char *>("modemsim"),
                    const_cast<char *>("--link"),
                    link.data(),
                    const_cast<char *>("--pages"),
                    pages.data(),
                    const_cast<char *>("--log"),
                    calls.data(),
                    book.data(),
                    nullptr};
    pid_ = fork();
    if (pid_ < 0) return errno;
    if (pid_ == 0) {
      int out = open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0) _exit(127);
      dup2(out, 1);
      dup2(out, 2);
      execv(program.c_str(), argv);
      _exit(127);
    }
    // Ready when the link to its pseudo-terminal is there.
    for (int i = 0; i < 500; ++i) {
      if (access(link.c_str(), F_OK) == 0) return 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ETIMEDOUT;
  }

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace

int main(int argc, char **argv) {
  long pages = 10;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--pages") == 0 && i + 1 < argc &&
        ParseDecimal(argv[i + 1], 1, kNowSlots - 1, &pages) == 0) {
      ++i;
    } else {
      std::fprintf(stderr, "usage: deliverybench [--pages N]   (1 to %d)\n", kNowSlots - 1);
      return 1;
    }
  }

  // Short: the Port field of page.ini holds 29 characters.
  char rootTemplate[] = "/tmp/vdb-XXXXXX";
  if (mkdtemp(rootTemplate) == nullptr) {
    std::perror("deliverybench: mkdtemp");
    return 1;
  }
  const std::string root = rootTemplate;
  int status = 1;
  {
    Simulator sim;
    const std::string link = root + "/modem";
    bool written =
        WriteFile(root + "/phonebook.txt", "5550100 tap password=000000 delay=0\n") &&
        WriteFile(root + "/page.ini",
                  "PagerSystemsSection\n[Bench]\nSystemType = Tap Port = \"" + link +
                      "\"\nBaud = 9600 DataBits = 8 Parity = None StopBits = 1\n"
                      "ModemInitString = \"ATZ\" SystemPhoneNumber = \"5550100\"\n"
                      "TapPassWord = \"000000\"\nNameSection\n[Pat]\n"
                      "PagerType = Alphanumeric SystemName = \"Bench\" PageID = \"1234567\"\n");
    int started = written ? sim.Start(root) : EIO;
    ServerState *s = CreateServerState();
    if (started != 0 || s == nullptr || chdir(root.c_str()) != 0) {
      std::fprintf(stderr, "deliverybench: cannot start modemsim: %s\n", std::strerror(started));
    } else {
      setenv("VIREO_LOCK_DIR", root.c_str(), 1);
      LoadConfig(s->config, "page.ini");
      for (long i = 0; i < pages; ++i) {
        char message[64];
        std::snprintf(message, sizeof message, "Benchmark page %ld of %ld", i + 1, pages);
        QueuePage(*s, "Pat", message, false);
      }

      auto start = SteadyClock::now();
      int result = DispatchPass(*s);
      double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();

      int delivered = CountLines(ReadFile(root + "/pages.txt"), "PAGE tap");
      double perPage = seconds / static_cast<double>(pages);
      std::printf("\npages delivered: %d of %ld (dispatch result %d), one TAP call each\n",
                  delivered, pages, result);
      std::printf("seconds in all: %.3f\n", seconds);
      std::printf("seconds per page: %.3f\n", perPage);
      std::printf(
          "floor per page: %.3f (drain silence %.3f + before hang-up %.3f + after call "
          "%.3f)\n",
          kFloorPerPageS, kFloorDrainS, kFloorHangUpS, kFloorAfterCallS);
      std::printf("ratio to floor: %.2f\n", perPage / kFloorPerPageS);
      status = result == 0 && delivered == pages ? 0 : 1;
      if (status != 0) std::fputs(ReadFile(root + "/log.txt").c_str(), stdout);
    }
    sim.Stop();
    // The state lives as long as the process in paged; here it goes with
    // the run.
    delete s;
  }
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return status;
}
