// ortolan's window end to end: the program from build/bin/ on its own
// Xvfb display, driven with xdotool like a user - pick a recipient, type
// a message, press Page and see the page arrive at pipit's stand-in for
// paged; a refused page's error box; Cancel during a page to a silent
// server; a second start while the window is open.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "apps/ortolan/dialogs.h"
#include "apps/ortolan/ortolan.h"
#include "gui/dialog.h"
#include "server/request.h"
#include "tests/support/fake_snpp.h"
#include "tests/support/process.h"
#include "tests/support/recording_pipe.h"
#include "tests/support/scratch.h"
#include "tests/support/xsession.h"

namespace {

constexpr char kIni[] =
    "NameSection\n"
    "[Bill Smith]\nPageID = \"5551234\"\n"
    "[Jane Doe]\nPageID = \"5550000\"\n";

// ortolan's windows on an X display of the test's own.  Controls are
// found from the dialog tables: the window's pixel size gives the font's
// base units, the tables give the rest.
class OrtolanScreen {
 public:
  bool Start() { return x_.Start(); }
  // DISPLAY, and the leak checker's suppressions for the X libraries.
  std::vector<std::string> Env() const { return x_.ProgramEnv(); }
  XSession &X() { return x_; }

  // The window whose whole title is title ("" when none came).
  std::string AwaitWindow(const std::string &title) { return x_.WaitForWindow("^" + title + "$"); }
  bool Gone(const std::string &title) { return x_.WaitWindowGone("^" + title + "$"); }

  // Clicks the middle of control id of dialog layout shown in window (a
  // drop-down: of its closed field).
  void Click(const std::string &window, const DialogTable &layout, int id) {
    XWindowGeometry g = x_.Geometry(window);
    FontBaseUnits units{0, 0};
    for (int cw = 1; cw < 64 && units.charWidth == 0; ++cw) {
      if (DialogXToPixels(layout.width, {cw, 1}) == g.width) units.charWidth = cw;
    }
    for (int ch = 1; ch < 128 && units.charHeight == 0; ++ch) {
      if (DialogYToPixels(layout.height, {1, ch}) == g.height) units.charHeight = ch;
    }
    ASSERT_GT(units.charWidth, 0) << layout.title << " is not " << layout.width << " units wide";
    ASSERT_GT(units.charHeight, 0) << layout.title << " is not " << layout.height << " units high";
    int row = FindControl(layout, id);
    ASSERT_GE(row, 0);
    PixelRect r = ControlPixels(layout, layout.controls[row], units);
    if (layout.controls[row].kind == ControlKind::DropDown) {
      r = DropDownFieldPixels(r, DropDownFieldHeight(units));
    }
    ASSERT_TRUE(x_.Click(window, r.x + r.w / 2, r.y + r.h / 2));
  }

 private:
  XSession x_;
};

class OrtolanWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XSession::ToolsPresent()) GTEST_SKIP() << "Xvfb or xdotool is missing";
    ASSERT_TRUE(x_.Start());
    work_.Write("page.ini", kIni);
  }

  void UsePort(int port) {
    work_.Write("page.ini", std::string(kIni) + "GlobalSection\nHostName = \"127.0.0.1\" " +
                                "TcpPort = " + std::to_string(port) + "\n");
  }

  std::vector<std::string> Env() const {
    std::vector<std::string> env = {"VIREO_PIPE_DIR=" + ownPipes_.Path(), "TZ=UTC",
                                    "VIREO_EDITOR=/bin/true"};
    for (const std::string &e : x_.Env()) env.push_back(e);
    return env;
  }

  // Starts the window and returns its id.
  std::string StartWindow(const std::vector<std::string> &args = {}) {
    EXPECT_TRUE(ortolan_.Start(BinPath("ortolan"), args, work_.Path(), Env()));
    return x_.AwaitWindow(kOrtolanTitle);
  }

  // Exit, and the program ends with status 0: no message box was left
  // open (it would hold the window).
  void ExitWindow(const std::string &window) {
    x_.Click(window, kOrtolanMainDialog, kOrtolanExit);
    EXPECT_EQ(ortolan_.Wait(10000), kOrtolanExitOk);
  }

  ScratchDir work_, ownPipes_;
  OrtolanScreen x_;
  Process ortolan_;
};

TEST_F(OrtolanWindowTest, PageTypedInTheWindowReachesPipit) {
  ScratchDir pipes, pipitDir;
  ScopedEnv pipeDir("VIREO_PIPE_DIR", pipes.Path());
  RecordingPipeServer paged;
  ASSERT_EQ(paged.Start("OK"), 0);
  const int port = FreeTcpPort();
  Process pipit;
  ASSERT_TRUE(StartPipit(pipit, pipitDir.Path(), port, {"VIREO_PIPE_DIR=" + pipes.Path()}));
  UsePort(port);

  const std::string window = StartWindow();
  ASSERT_FALSE(window.empty());
  // Jane Doe is the second entry.
  x_.Click(window, kOrtolanMainDialog, kOrtolanRecipient);
  ASSERT_TRUE(x_.X().Keys({"Down", "Return"}));
  x_.Click(window, kOrtolanMainDialog, kOrtolanMessage);
  ASSERT_TRUE(x_.X().Type("Hello from X"));
  ASSERT_TRUE(x_.X().Keys({"Return"}));
  ASSERT_TRUE(x_.X().Type("line two"));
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
  ASSERT_EQ(x_.X().XDoTool({"windowfocus", "--sync", box, "key", "Return"}), 0);
  ASSERT_TRUE(x_.Gone("Vireo"));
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

  // One field on the command line is no page: the window comes.
  const std::string window = StartWindow({"Bill Smith"});
  ASSERT_FALSE(window.empty());
  x_.Click(window, kOrtolanMainDialog, kOrtolanPage);
  const std::string status = x_.AwaitWindow("Pager Status");
  ASSERT_FALSE(status.empty());
  ASSERT_TRUE(WaitUntil([&] { return silent.Connections() == 1; }));
  x_.Click(status, kOrtolanStatusDialog, kOrtolanCancel);
  EXPECT_TRUE(x_.Gone("Pager Status"));
  EXPECT_TRUE(silent.WaitAllClosed(1));
  ExitWindow(window);
}

}  // namespace
