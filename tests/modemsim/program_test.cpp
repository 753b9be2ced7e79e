// The modemsim program on a real pseudo-terminal, used the way paged
// uses a modem port: open, set the line, AT commands, a TAP call, hang-up
// by B0 and close, and a second open of the same port.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "tests/modemsim/sim_support.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace {

// One open of the port, as paged opens it.
class Port {
 public:
  explicit Port(const std::string &path) {
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) return;
    struct termios t {};
    tcgetattr(fd_, &t);
    cfmakeraw(&t);
    cfsetispeed(&t, B2400);
    cfsetospeed(&t, B2400);
    tcsetattr(fd_, TCSANOW, &t);
  }
  ~Port() {
    if (fd_ >= 0) close(fd_);
  }
  bool Open() const { return fd_ >= 0; }

  // Writes text, then reads until expected has arrived (or 5 s passed);
  // returns everything read.
  std::string Say(const std::string &text, const std::string &expected) {
    EXPECT_EQ(write(fd_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got.find(expected) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      struct pollfd p {
        fd_, POLLIN, 0
      };
      if (poll(&p, 1, 50) <= 0) continue;
      char buffer[256];
      ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n > 0) got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }

  // Hangs up the POSIX way: output speed B0.
  void HangUp() {
    struct termios t {};
    tcgetattr(fd_, &t);
    cfsetispeed(&t, B0);
    cfsetospeed(&t, B0);
    tcsetattr(fd_, TCSANOW, &t);
  }

 private:
  int fd_ = -1;
};

TEST(ModemsimProgram, ServesTapCallsAcrossOpensOfThePort) {
  ScratchDir dir;
  dir.Write("book.txt", "5550001 tap password=SECRET\n5550009 busy\n");
  Process sim;
  ASSERT_TRUE(sim.Start(BinPath("modemsim"),
                        {"--link", dir.File("modem"), "--log", dir.File("calls.log"), "--pages",
                         dir.File("pages.txt"), "book.txt"},
                        dir.Path()));
  ASSERT_TRUE(WaitUntil([&] { return dir.Read("console.txt").find('\n') != std::string::npos; }));
  std::string console = dir.Read("console.txt");
  std::string slave = console.substr(0, console.find('\n'));
  EXPECT_EQ(slave.rfind("/dev/pts/", 0), 0u) << slave;
  char target[128] = "";
  ASSERT_GT(readlink(dir.File("modem").c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), slave);

  {
    Port port(dir.File("modem"));
    ASSERT_TRUE(port.Open());
    EXPECT_NE(port.Say("ATZ\r", "OK\r\n").find("OK\r\n"), std::string::npos);
    EXPECT_NE(port.Say("ATDT 5550001\r", "CONNECT 2400\r\n").find("CONNECT 2400"),
              std::string::npos);
    EXPECT_EQ(Shown(port.Say("\r", "ID=")), "ID=");
    EXPECT_EQ(Shown(port.Say("\x1bPG1SECRET\r", "\x1b[p\r")), "<ACK><CR><ESC>[p<CR>");
    EXPECT_EQ(Shown(port.Say(TapBlock("1234", "Hello"), "\x06\r")), "<ACK><CR>");
    port.HangUp();
  }
  ASSERT_TRUE(
      WaitUntil([&] { return dir.Read("calls.log").find("port closed") != std::string::npos; }));

  {
    // The second open finds the modem in command mode, not in the old call.
    Port port(dir.File("modem"));
    ASSERT_TRUE(port.Open());
    EXPECT_NE(port.Say("AT\r", "OK\r\n").find("OK"), std::string::npos);
    EXPECT_NE(port.Say("ATDT 5550009\r", "BUSY\r\n").find("BUSY"), std::string::npos);
  }
  ASSERT_TRUE(WaitUntil([&] {
    std::string log = dir.Read("calls.log");
    return log.find("[2] port closed") != std::string::npos;
  }));

  EXPECT_EQ(dir.Read("pages.txt"), "PAGE tap 5550001 id=1234 msg=\"Hello\"\n");
  EXPECT_NE(dir.Read("console.txt").find("\nPAGE tap 5550001 id=1234 msg=\"Hello\"\n"),
            std::string::npos);
  std::string log = dir.Read("calls.log");
  EXPECT_NE(log.find("[1] pc     <ESC>PG1<password hidden, 6 characters><CR>"), std::string::npos);
  EXPECT_EQ(log.find("SECRET"), std::string::npos);
  EXPECT_NE(log.find("[1] --     DTR dropped (output speed B0)"), std::string::npos);
  EXPECT_NE(log.find("[2] modem  <CR><LF>BUSY<CR><LF>"), std::string::npos);

  EXPECT_EQ(sim.Stop(SIGTERM), 0);
  struct stat info {};
  EXPECT_NE(lstat(dir.File("modem").c_str(), &info), 0);  // the link is gone
}

TEST(ModemsimProgram, RefusesABadPhoneBook) {
  ScratchDir dir;
  dir.Write("book.txt", "5550001 tap\n5550002 teletype\n");
  std::string out;
  std::string err;
  EXPECT_EQ(RunProgram(BinPath("modemsim"), {"book.txt"}, dir.Path(), {}, &out, &err), 2);
  EXPECT_NE(err.find("book.txt:2: unknown kind: teletype"), std::string::npos) << err;
}

}  // namespace
