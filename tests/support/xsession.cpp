/*
 * Runs a private Xvfb and drives it with xdotool. Start forks Xvfb with -displayfd pointing at a
 * pipe's write end, then reads the display number that Xvfb writes there. That number becomes
 * display_, and every xdotool run gets DISPLAY from it through RunProgram, so Start must come
 * before any other call. Window lookups poll xdotool search through WaitUntil, and Geometry parses
 * getwindowgeometry's shell output. The destructor sends SIGTERM, waits about 5 s, then uses
 * SIGKILL and a blocking wait.
 */
#include "tests/support/xsession.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "tests/support/process.h"

namespace {

// program found on PATH, or "" when it is not there.
std::string FullPath(const char *program) {
  const char *path = std::getenv("PATH");
  // An unset PATH falls back to /usr/bin:/bin, and an empty PATH element stands for the current
  // folder.
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::string full = (dir.empty() ? "." : dir) + "/" + program;
    // The first executable in PATH order wins.
    if (access(full.c_str(), X_OK) == 0) return full;
  }
  return "";
}

}  // namespace

bool XSession::ToolsPresent() {
  return !FullPath("Xvfb").empty() && !FullPath("xdotool").empty();
}

XSession::~XSession() {
  if (xvfb_ > 0) {
    kill(xvfb_, SIGTERM);
    for (int i = 0; i < 500; ++i) {
      // Polls 500 times every 10 ms, about 5 s, for Xvfb to exit on SIGTERM before it is forced.
      if (waitpid(xvfb_, nullptr, WNOHANG) == xvfb_) {
        xvfb_ = -1;
        return;
      }
      usleep(10000);
    }
    kill(xvfb_, SIGKILL);
    waitpid(xvfb_, nullptr, 0);
  }
}

bool XSession::Start(int width, int height) {
  int report[2];
  // The pipe is made before the fork so the child inherits the write end whose number goes to
  // -displayfd.
  if (pipe(report) != 0) return false;
  const std::string xvfb = FullPath("Xvfb");
  if (xvfb.empty()) return false;
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  const std::string fd = std::to_string(report[1]);
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    close(report[0]);
    int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    execl(xvfb.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
          "-nolisten", "tcp", "-noreset", static_cast<char *>(nullptr));
    _exit(127);
  }
  xvfb_ = pid;
  // With the parent's write end closed, the read below sees end of file if Xvfb dies before
  // writing, instead of blocking.
  close(report[1]);
  // Xvfb writes the display number once it accepts clients.
  std::string number;
  char c;
  while (read(report[0], &c, 1) == 1 && c != '\n') number.push_back(c);
  close(report[0]);
  // No digits read means a failed start; xvfb_ is already set, so the destructor still stops the
  // process.
  if (number.empty()) return false;
  display_ = ":" + number;
  return true;
}

std::vector<std::string> XSession::ProgramEnv() const {
  // print_suppressions=0 keeps LeakSanitizer from listing the matched suppressions in the
  // program's output.
  return {Env(), "LSAN_OPTIONS=suppressions=" + std::string(VIREO_SOURCE_DIR) +
                     "/tests/support/xsession.supp:print_suppressions=0"};
}

// Runs in / with only DISPLAY added to our environment; with out null the output goes to a
// throwaway string, and stderr is not captured.
int XSession::XDoTool(const std::vector<std::string> &args, std::string *out, int timeoutMs) {
  std::string ignored;
  return RunProgram(FullPath("xdotool"), args, "/", {Env()}, out != nullptr ? out : &ignored,
                    nullptr, timeoutMs);
}

std::vector<std::string> XSession::Windows(const std::string &title) {
  std::string out;
  // xdotool prints one window id per line, and the ids are kept as text; a failed or timed-out
  // search just yields no ids.
  XDoTool({"search", "--onlyvisible", "--name", title}, &out);
  std::vector<std::string> ids;
  std::stringstream lines(out);
  std::string id;
  while (std::getline(lines, id)) {
    if (!id.empty()) ids.push_back(id);
  }
  return ids;
}

std::string XSession::WaitForWindow(const std::string &title, int timeoutMs) {
  std::string found;
  WaitUntil(
      [&] {
        std::vector<std::string> ids = Windows(title);
        // found keeps the first id listed; WaitUntil's result is not needed, because found is
        // still "" after a time-out.
        if (!ids.empty()) found = ids.front();
        return !found.empty();
      },
      timeoutMs);
  return found;
}

bool XSession::WaitWindowGone(const std::string &title, int timeoutMs) {
  return WaitUntil([&] { return Windows(title).empty(); }, timeoutMs);
}

XWindowGeometry XSession::Geometry(const std::string &window) {
  std::string out;
  XDoTool({"getwindowgeometry", "--shell", window}, &out);
  XWindowGeometry g;
  std::stringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    // Lines come as KEY=value; unknown keys are ignored, and a missing key leaves its field at 0.
    int value = std::atoi(line.c_str() + eq + 1);
    if (key == "X") g.x = value;
    if (key == "Y") g.y = value;
    if (key == "WIDTH") g.width = value;
    if (key == "HEIGHT") g.height = value;
  }
  return g;
}

bool XSession::Click(const std::string &window, int x, int y) {
  // No --sync: it waits for the pointer to move, forever when it already
  // stands there (a second click on the same button).  The move and the
  // click go to the server in order all the same.
  return XDoTool({"mousemove", "--window", window, std::to_string(x), std::to_string(y), "click",
                  "1"}) == 0;
}

bool XSession::Type(const std::string &text) {
  return XDoTool({"type", "--delay", "15", text}) == 0;
}

bool XSession::Keys(const std::vector<std::string> &keys) {
  // The keys are xdotool key names, pressed in order with 50 ms between them.
  std::vector<std::string> args = {"key", "--delay", "50"};
  args.insert(args.end(), keys.begin(), keys.end());
  return XDoTool(args) == 0;
}
