// bunting and bunting-lan end to end: the real programs from build/bin/ on
// an Xvfb display of the test's own, driven with xdotool like a user
// (pick a recipient, type, press Page or Cancel), with pipit and paged,
// a recording stand-in for paged, or the simulated modem behind them.
// Controls are found from the dialog tables: the window's pixel size
// gives the font's base units, the tables give the rest.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "apps/bunting/dialogs.h"
#include "gui/dialog.h"
#include "server/request.h"
#include "tests/support/process.h"
#include "tests/support/recording_pipe.h"
#include "tests/support/scratch.h"
#include "tests/support/xsession.h"

namespace {

// A window of the program on the screen, with its dialog table.
struct ShownDialog {
  std::string id;
  const DialogTable *layout = nullptr;
  FontBaseUnits units{0, 0};

  // Centre of control's closed field (drop-downs) or rectangle.
  void Center(int control, int *x, int *y) const {
    int row = FindControl(*layout, control);
    PixelRect r = ControlPixels(*layout, layout->controls[row], units);
    if (layout->controls[row].kind == ControlKind::DropDown) {
      r = DropDownFieldPixels(r, DropDownFieldHeight(units));
    }
    *x = r.x + r.w / 2;
    *y = r.y + r.h / 2;
  }
};

class BuntingProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XSession::ToolsPresent()) GTEST_SKIP() << "Xvfb or xdotool is missing";
    ASSERT_TRUE(x_.Start());
  }

  void TearDown() override {
    if (bunting_.Running()) bunting_.Stop(SIGTERM);
  }

  std::vector<std::string> Env() const {
    return {"VIREO_PIPE_DIR=" + pipes_.Path(), "VIREO_LOCK_DIR=" + pipes_.Path(), "TZ=UTC"};
  }

  void StartBunting(const std::string &program) {
    std::vector<std::string> env = Env();
    for (const std::string &e : x_.ProgramEnv()) env.push_back(e);
    ASSERT_TRUE(bunting_.Start(BinPath(program), {}, buntingDir_.Path(), env));
  }

  // Waits for the window titled title and works out its font's base
  // units from its size (width units * charWidth / 4 pixels wide).
  ShownDialog WaitDialog(const std::string &title, const DialogTable &layout) {
    ShownDialog d;
    d.layout = &layout;
    d.id = x_.WaitForWindow(title);
    EXPECT_FALSE(d.id.empty()) << "no window " << title << "\n" << buntingDir_.Read("console.txt");
    if (d.id.empty()) return d;
    XWindowGeometry g = x_.Geometry(d.id);
    for (int cw = 1; cw < 64 && d.units.charWidth == 0; ++cw) {
      if (DialogXToPixels(layout.width, {cw, 1}) == g.width) d.units.charWidth = cw;
    }
    for (int ch = 1; ch < 128 && d.units.charHeight == 0; ++ch) {
      if (DialogYToPixels(layout.height, {1, ch}) == g.height) d.units.charHeight = ch;
    }
    EXPECT_GT(d.units.charWidth, 0) << title << " is not dialog " << layout.id << " wide";
    EXPECT_GT(d.units.charHeight, 0) << title << " is not dialog " << layout.id << " high";
    return d;
  }

  void Click(const ShownDialog &d, int control) {
    int x, y;
    d.Center(control, &x, &y);
    ASSERT_TRUE(x_.Click(d.id, x, y));
  }

  // Picks entry index of the recipient box (the first is selected at
  // start) and types message into the editor.
  void Fill(const ShownDialog &d, int index, const std::string &message) {
    if (index > 0) {
      Click(d, kIdRecipient);
      std::vector<std::string> keys(static_cast<size_t>(index), "Down");
      keys.push_back("Return");
      ASSERT_TRUE(x_.Keys(keys));
    }
    Click(d, kIdMessage);
    ASSERT_TRUE(x_.Type(message));
  }

  // Exit, and the program ends with status 0 (no message box in the way).
  void ExitBunting(const ShownDialog &d) {
    Click(d, kIdExit);
    EXPECT_EQ(bunting_.Wait(10000), 0) << buntingDir_.Read("console.txt");
  }

  XSession x_;
  ScratchDir pipes_, buntingDir_;
  Process bunting_;
};

// --- the SNPP build ------------------------------------------------------------------

class BuntingSnppTest : public BuntingProgramTest {
 protected:
  void StartPipitAndPaged() {
    port_ = FreeTcpPort();
    ASSERT_GT(port_, 0);
    pagedDir_.Write("page.ini",
                    "PagerSystemsSection\n"
                    "[Tap1]\nPort = \"/dev/null\" SystemType = Tap MaxMessageLength = 230\n"
                    "NameSection\n"
                    "[Ann]\nPageID = \"111\" PagerType = Alphanumeric SystemName = \"Tap1\"\n"
                    "[Bill Smith]\nPageID = \"5551234\" PagerType = Alphanumeric SystemName = "
                    "\"Tap1\"\n");
    // debug: paged echoes each queued page as "recipient:message".
    ASSERT_TRUE(paged_.Start(BinPath("paged"), {"debug"}, pagedDir_.Path(), Env()));
    ASSERT_TRUE(WaitForPagedDebug(pagedDir_.Path())) << pagedDir_.Read("console.txt");
    ASSERT_TRUE(StartPipit(pipit_, pipitDir_.Path(), port_, Env()));
    ASSERT_TRUE(WaitUntil([&] { return pagedDir_.Exists("log.txt"); }));
  }

  void WriteBuntingIni(int port) {
    buntingDir_.Write("page.ini",
                      "GlobalSection\nHostName = \"127.0.0.1\" TcpPort = " + std::to_string(port) +
                          "\nNameSection\n[Ann]\nPageID = \"111\"\n"
                          "[Bill Smith]\nPageID = \"5551234\"\n");
  }

  void TearDown() override {
    BuntingProgramTest::TearDown();
    if (pipit_.Running()) {
      EXPECT_EQ(pipit_.Stop(SIGTERM), 0);
    }
    if (paged_.Running()) {
      EXPECT_EQ(paged_.Stop(SIGTERM), 0);
    }
  }

  ScratchDir pagedDir_, pipitDir_;
  Process paged_, pipit_;
  int port_ = 0;
};

TEST_F(BuntingSnppTest, PageTypedInTheWindowReachesPipitAndPaged) {
  StartPipitAndPaged();
  WriteBuntingIni(port_);
  StartBunting("bunting");
  // paged runs here too, yet the SNPP build keeps its SNPP window.
  ShownDialog main = WaitDialog("^Vireo - PM Version - SNPP Client$", kMainDialog);
  ASSERT_FALSE(main.id.empty());
  Fill(main, 1, "Hello there");
  Click(main, kIdPage);
  EXPECT_TRUE(WaitUntil(
      [&] {
        return pagedDir_.Read("console.txt").find("Bill Smith:Hello there") != std::string::npos;
      },
      15000))
      << pagedDir_.Read("console.txt") << pipitDir_.Read("log.txt");
  EXPECT_NE(pipitDir_.Read("log.txt").find("Queued page for: Bill Smith"), std::string::npos);
  EXPECT_TRUE(x_.WaitWindowGone("^Paging System Status$"));
  EXPECT_TRUE(x_.Windows("^PM Page$").empty()) << "an accepted page shows no error";
  ExitBunting(main);
}

TEST_F(BuntingSnppTest, CancelEndsAPageToAServerThatNeverAnswers) {
  // A server that takes the connection (the listen backlog) and never
  // says a word.
  int silent = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  ASSERT_EQ(listen(silent, 4), 0);
  socklen_t length = sizeof a;
  getsockname(silent, reinterpret_cast<sockaddr *>(&a), &length);
  WriteBuntingIni(ntohs(a.sin_port));

  StartBunting("bunting");
  ShownDialog main = WaitDialog("^Vireo - PM Version - SNPP Client$", kMainDialog);
  ASSERT_FALSE(main.id.empty());
  Fill(main, 0, "Nobody listens");
  Click(main, kIdPage);
  ShownDialog status = WaitDialog("^Paging System Status$", kStatusDialog);
  ASSERT_FALSE(status.id.empty());
  Click(status, kIdCancel);
  // The cancel ends the attempt at once, well before its 5.5 s wait.
  EXPECT_TRUE(x_.WaitWindowGone("^Paging System Status$", 4000));
  EXPECT_TRUE(x_.Windows("^PM Page$").empty()) << "a cancelled page is no failure";
  ExitBunting(main);
  close(silent);
}

TEST_F(BuntingProgramTest, MissingPageIniShowsTheStartupMessageThenTheWindow) {
  StartBunting("bunting");
  std::string box = x_.WaitForWindow("^PM Page$");
  ASSERT_FALSE(box.empty()) << buntingDir_.Read("console.txt");
  EXPECT_TRUE(x_.Windows("^Vireo - PM Version").empty()) << "the message comes first";
  // The box opens under the pointer, so its keys reach it.
  ASSERT_TRUE(x_.Keys({"Return"}));
  ShownDialog main = WaitDialog("^Vireo - PM Version - SNPP Client$", kMainDialog);
  ASSERT_FALSE(main.id.empty());
  ExitBunting(main);
}

// --- the LAN build -----------------------------------------------------------------

TEST_F(BuntingProgramTest, LanBuildWithPagedShowsDialog222StatusAndSendsThePage) {
  ScopedEnv pipeDir("VIREO_PIPE_DIR", pipes_.Path());
  RecordingPipeServer paged;
  ASSERT_EQ(paged.Start("Now queue:\nAnn\n"), 0);
  buntingDir_.Write("page.ini", "NameSection\n[Ann]\nPageID = \"111\"\n[Bob]\nPageID = \"222\"\n");
  StartBunting("bunting-lan");
  ShownDialog main = WaitDialog("^Vireo - PM Version$", kLanDialog);
  ASSERT_FALSE(main.id.empty());

  Click(main, kIdStatus);
  ShownDialog info = WaitDialog("^Pager System info\\.$", kInfoDialog);
  ASSERT_FALSE(info.id.empty());
  std::vector<std::string> requests = paged.Requests();
  ASSERT_EQ(requests.size(), 1u);
  PageRequest q;
  DecodePageRequest(reinterpret_cast<const uint8_t *>(requests[0].data()), requests[0].size(), &q);
  EXPECT_EQ(q.command, kCommandShowQueues);
  EXPECT_EQ(requests[0].size(), 89u);
  Click(info, kIdInfoOk);
  EXPECT_TRUE(x_.WaitWindowGone("^Pager System info\\.$"));

  paged.SetReply("OK");
  Fill(main, 1, "Meeting at noon");
  Click(main, kIdPage);
  ASSERT_TRUE(WaitUntil([&] { return paged.Requests().size() == 2; }));
  requests = paged.Requests();
  DecodePageRequest(reinterpret_cast<const uint8_t *>(requests[1].data()), requests[1].size(), &q);
  EXPECT_EQ(q.command, kCommandPage);
  EXPECT_EQ(q.timing, kTimingNow);
  EXPECT_STREQ(q.name, "Bob");
  EXPECT_STREQ(q.message, "Meeting at noon");
  EXPECT_TRUE(x_.WaitWindowGone("^Paging System Status$"));
  EXPECT_TRUE(x_.Windows("^PM Page$").empty());
  ExitBunting(main);
}

TEST_F(BuntingProgramTest, LanBuildWithoutPagedDeliversThroughTheModem) {
  const std::string port = pipes_.File("modem");
  buntingDir_.Write("phones.txt", "5550100 tap password=000000\n");
  buntingDir_.Write("page.ini",
                    "PagerSystemsSection\n[Metro]\nSystemType = Tap\nPort = \"" + port +
                        "\"\nBaud = 2400 DataBits = 8 Parity = None StopBits = 1\n"
                        "ModemInitString = \"ATZ\"\nSystemPhoneNumber = \"5550100\"\n"
                        "TapPassWord = \"000000\"\n"
                        "NameSection\n[Ann]\nPagerType = Alphanumeric SystemName = \"Metro\" "
                        "PageID = \"1234567\"\n");
  Process sim;
  ASSERT_TRUE(sim.Start(
      BinPath("modemsim"),
      {"--link", port, "--pages", buntingDir_.File("pages.txt"), buntingDir_.File("phones.txt")},
      buntingDir_.Path(), {}, "sim.txt"));
  ASSERT_TRUE(WaitUntil([&] { return pipes_.Exists("modem"); }));

  StartBunting("bunting-lan");
  // No paged: dialog 221, paging through the local modem.
  ShownDialog main = WaitDialog("^Vireo - PM Version$", kMainDialog);
  ASSERT_FALSE(main.id.empty());
  Fill(main, 0, "Modem says hi");
  Click(main, kIdPage);
  EXPECT_FALSE(x_.WaitForWindow("^Paging System Status$").empty());
  EXPECT_TRUE(WaitUntil(
      [&] { return buntingDir_.Read("pages.txt").find("Modem says hi") != std::string::npos; },
      30000))
      << buntingDir_.Read("sim.txt") << buntingDir_.Read("console.txt");
  EXPECT_TRUE(x_.WaitWindowGone("^Paging System Status$", 30000));
  EXPECT_NE(buntingDir_.Read("log.txt").find("Paged: Ann"), std::string::npos);
  EXPECT_TRUE(x_.Windows("^PM Page$").empty());
  ExitBunting(main);
  EXPECT_EQ(sim.Stop(SIGTERM), 0);
}

}  // namespace
