// ortolan's window end to end: the program from build/bin/ on its own
// Xvfb display, driven with xdotool like a user - pick a recipient, type
// a message, press Page and see the page arrive at pipit's stand-in for
// paged; a refused page's error box; Cancel during a page to a silent
// server; a second start while the window is open.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "apps/ortolan/dialogs.h"
#include "apps/ortolan/ortolan.h"
#include "server/request.h"
#include "tests/support/fake_snpp.h"
#include "tests/support/process.h"
#include "tests/support/recording_pipe.h"
#include "tests/support/scratch.h"

namespace {

constexpr char kIni[] =
    "NameSection\n"
    "[Bill Smith]\nPageID = \"5551234\"\n"
    "[Jane Doe]\nPageID = \"5550000\"\n";

bool Installed(const char *program) {
  return access(program, X_OK) == 0;
}

// A display of our own: Xvfb on the first free display number from a
// start that differs per test process.
class XDisplay {
 public:
  bool Start(const std::string &dir) {
    for (int attempt = 0; attempt < 20; ++attempt) {
      int number = 200 + (getpid() * 7 + attempt) % 700;
      std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
      if (access(lock.c_str(), F_OK) == 0) continue;
      display_ = ":" + std::to_string(number);
      if (!xvfb_.Start("/usr/bin/Xvfb",
                       {display_, "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, dir, {},
                       "xvfb.txt")) {
        return false;
      }
      if (WaitUntil([&] { return Run({"getdisplaygeometry"}) == "1024 768\n" || !xvfb_.Running(); },
                    10000) &&
          xvfb_.Running()) {
        return true;
      }
      xvfb_.Stop(SIGTERM);
    }
    return false;
  }

  ~XDisplay() {
    if (xvfb_.Running()) xvfb_.Stop(SIGTERM);
  }

  const std::string &Name() const { return display_; }

  // xdotool with args on this display; its standard output.
  std::string Run(const std::vector<std::string> &args) const {
    std::string out;
    RunProgram("/usr/bin/xdotool", args, "/tmp", {"DISPLAY=" + display_}, &out);
    return out;
  }

  // The window whose whole title is title, or "" when there is none.
  std::string Window(const std::string &title) const {
    std::string out = Run({"search", "--name", "^" + title + "$"});
    size_t end = out.find('\n');
    return end == std::string::npos ? "" : out.substr(0, end);
  }

  std::string AwaitWindow(const std::string &title) const {
    std::string id;
    WaitUntil([&] { return !(id = Window(title)).empty(); }, 10000);
    return id;
  }

  // Clicks the middle of control id of dialog spec shown in window; the
  // position comes from the table, scaled by the window's size.
  void Click(const std::string &window, const DialogSpec &spec, int id) const {
    int width = 0, height = 0;
    std::string geometry = Run({"getwindowgeometry", window});
    size_t at = geometry.find("Geometry: ");
    ASSERT_NE(at, std::string::npos) << geometry;
    ASSERT_EQ(std::sscanf(geometry.c_str() + at, "Geometry: %dx%d", &width, &height), 2);
    int row = FindControl(spec, id);
    ASSERT_GE(row, 0);
    const ControlSpec &c = spec.controls[row];
    // A drop-down's table height holds its dropped list: aim at its field.
    int h = c.kind == ControlKind::DropDown ? 12 : c.h;
    int x = (2 * c.x + c.w) * width / (2 * spec.width);
    int y = (2 * c.y + h) * height / (2 * spec.height);
    Run({"mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"});
  }

 private:
  Process xvfb_;
  std::string display_;
};

class OrtolanWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Installed("/usr/bin/Xvfb") || !Installed("/usr/bin/xdotool")) {
      GTEST_SKIP() << "Xvfb and xdotool are needed (scripts/setup installs them)";
    }
    ASSERT_TRUE(x_.Start(xDir_.Path()));
    work_.Write("page.ini", kIni);
  }

  void UsePort(int port) {
    work_.Write("page.ini", std::string(kIni) + "GlobalSection\nHostName = \"127.0.0.1\" " +
                                "TcpPort = " + std::to_string(port) + "\n");
  }

  std::vector<std::string> Env() const {
    return {"VIREO_PIPE_DIR=" + ownPipes_.Path(), "TZ=UTC", "DISPLAY=" + x_.Name(),
            "VIREO_EDITOR=/bin/true"};
  }

  // Starts the window and returns its id.
  std::string StartWindow() {
    EXPECT_TRUE(ortolan_.Start(BinPath("ortolan"), {}, work_.Path(), Env()));
    return x_.AwaitWindow(kOrtolanTitle);
  }

  // Exit, and the program ends with status 0: no message box was left
  // open (it would hold the window).
  void ExitWindow(const std::string &window) {
    x_.Click(window, kOrtolanMainDialog, kOrtolanExit);
    EXPECT_EQ(ortolan_.Wait(10000), kOrtolanExitOk);
  }

  ScratchDir xDir_, work_, ownPipes_;
  XDisplay x_;
  Process ortolan_;
};

TEST_F(OrtolanWindowTest, PageTypedInTheWindowReachesPipit) {
  ScratchDir pipes, pipitDir;
  ScopedEnv pipeDir("VIREO_PIPE_DIR", pipes.Path());
  RecordingPipeServer paged;
  ASSERT_EQ(paged.Start("OK"), 0);
  const int port = FreeTcpPort();
  pipitDir.Write("SNPP.INI", "TcpPort = " + std::to_string(port) + "\n");
  Process pipit;
  ASSERT_TRUE(
      pipit.Start(BinPath("pipit"), {}, pipitDir.Path(), {"VIREO_PIPE_DIR=" + pipes.Path()}));
  ASSERT_TRUE(WaitUntil([&] {
    return pipitDir.Read("log.txt").find("PIPIT: Server started successfully") != std::string::npos;
  }));
  UsePort(port);

  const std::string window = StartWindow();
  ASSERT_FALSE(window.empty());
  // Jane Doe is the second entry.
  x_.Click(window, kOrtolanMainDialog, kOrtolanRecipient);
  x_.Run({"key", "Down", "Return"});
  x_.Click(window, kOrtolanMainDialog, kOrtolanMessage);
  x_.Run({"type", "--delay", "20", "Hello from X"});
  x_.Run({"key", "Return"});
  x_.Run({"type", "--delay", "20", "line two"});
  x_.Click(window, kOrtolanMainDialog, kOrtolanPage);

  ASSERT_TRUE(WaitUntil([&] { return paged.RequestCount() == 1; }));
  const std::string raw = paged.Requests()[0];
  PageRequest request;
  ASSERT_EQ(DecodePageRequest(reinterpret_cast<const uint8_t *>(raw.data()), raw.size(), &request),
            0);
  EXPECT_STREQ(request.name, "Jane Doe");
  // The editor's line end reaches paged with a blank before it (its CR),
  // and pipit's own blank that ends each DATA line.
  EXPECT_STREQ(request.message, "Hello from X  \nline two");

  // A page paged refuses: pipit answers 554 and the error box shows.
  paged.SetReply("ERR: Invalid name or Now queue is full");
  x_.Click(window, kOrtolanMainDialog, kOrtolanPage);
  std::string box = x_.AwaitWindow("Vireo");
  ASSERT_FALSE(box.empty());
  x_.Run({"windowfocus", "--sync", box, "key", "Return"});
  ASSERT_TRUE(WaitUntil([&] { return x_.Window("Vireo").empty(); }));
  EXPECT_EQ(paged.RequestCount(), 2);

  // While the window is open a second start ends at once.
  std::string out, err;
  EXPECT_EQ(RunProgram(BinPath("ortolan"), {"Bill Smith", "Hi"}, work_.Path(), Env(), &out, &err),
            kOrtolanExitRunning);
  EXPECT_EQ(paged.RequestCount(), 2);

  ExitWindow(window);
  EXPECT_EQ(pipit.Stop(SIGTERM), 0);
}

TEST_F(OrtolanWindowTest, CancelStopsAPageToASilentServer) {
  FakeSnppServer silent;
  silent.greeting = "";
  silent.Start();
  UsePort(silent.Port());

  const std::string window = StartWindow();
  ASSERT_FALSE(window.empty());
  x_.Click(window, kOrtolanMainDialog, kOrtolanPage);
  const std::string status = x_.AwaitWindow("Pager Status");
  ASSERT_FALSE(status.empty());
  ASSERT_TRUE(WaitUntil([&] { return silent.Connections() == 1; }));
  x_.Click(status, kOrtolanStatusDialog, kOrtolanCancel);
  EXPECT_TRUE(WaitUntil([&] { return x_.Window("Pager Status").empty(); }));
  EXPECT_TRUE(silent.WaitAllClosed(1));
  ExitWindow(window);
}

}  // namespace
