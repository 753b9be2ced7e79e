// ortolan without its window: the command line split into recipient and
// message, the page form, the one-instance claim, and the program from
// build/bin/ paging from its command line through a real pipit into a
// recording stand-in for paged, and ending at once when another ortolan
// runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "apps/ortolan/ortolan.h"
#include "server/request.h"
#include "tests/support/fake_snpp.h"
#include "tests/support/process.h"
#include "tests/support/recording_pipe.h"
#include "tests/support/scratch.h"

namespace {

struct CommandRow {
  std::vector<std::string> args;
  bool pages;
  std::string recipient;
  std::string message;
};

TEST(OrtolanCommandLine, TwoFieldsPageAndFewerShowTheDialog) {
  const std::string longMessage(5000, 'm');
  // clang-format off
  const CommandRow rows[] = {
      {{}, false, "", ""},
      {{"Bill"}, false, "", ""},
      // One argument with a blank is one field: the shell quoted it whole.
      {{"Bill Hello"}, false, "", ""},
      {{"Bill", "Hello there"}, true, "Bill", "Hello there"},
      {{"Bill Smith", "Hello there"}, true, "Bill Smith", "Hello there"},
      // The splitter's other separators stay inside the quoted fields.
      {{"Night,Shift", "a=b+c, d"}, true, "Night,Shift", "a=b+c, d"},
      // Further fields are ignored.
      {{"Bill", "Hi", "extra", "more"}, true, "Bill", "Hi"},
      {{"Bill", ""}, true, "Bill", ""},
      // A double quote inside an argument: the shell's split stands (a
      // quoted line would swallow " pipe burst" into an open quote).
      {{"Bill", "the 5\" pipe burst"}, true, "Bill", "the 5\" pipe burst"},
      {{"Bill\" \"Hello"}, false, "", ""},
      {{"O\"Brien", "Hi"}, true, "O\"Brien", "Hi"},
      {{"Bill", longMessage}, true, "Bill", longMessage},
  };
  // clang-format on
  for (const CommandRow &row : rows) {
    std::vector<const char *> argv = {"ortolan"};
    for (const std::string &a : row.args) argv.push_back(a.c_str());
    SCOPED_TRACE(OrtolanCommandLine(static_cast<int>(argv.size()), argv.data()));
    OrtolanCommandPage page;
    EXPECT_EQ(ParseOrtolanCommandLine(static_cast<int>(argv.size()), argv.data(), &page),
              row.pages);
    EXPECT_EQ(page.recipient, row.recipient);
    EXPECT_EQ(page.message, row.message);
  }
}

TEST(OrtolanPageForm, MessageIsCutAndCrBecomesBlankButALongRecipientIsRefused) {
  std::unique_ptr<ServerState> s(CreateServerState());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(FillOrtolanPage(*s, "Bill", "one\r\ntwo\rthree"), 0);
  EXPECT_STREQ(s->pageRecipient, "Bill");
  EXPECT_STREQ(s->pageMessage, "one \ntwo three");

  const std::string longMessage = std::string(kOrtolanMessageLimit, 'x') + "tail";
  EXPECT_EQ(FillOrtolanPage(*s, std::string(149, 'r').c_str(), longMessage.c_str()), 0);
  EXPECT_EQ(std::string(s->pageMessage), std::string(kOrtolanMessageLimit, 'x'));
  EXPECT_EQ(std::string(s->pageRecipient), std::string(149, 'r'));

  // A cut name could be someone else's: the form keeps the page before.
  EXPECT_EQ(FillOrtolanPage(*s, std::string(150, 'q').c_str(), "new"), 1);
  EXPECT_EQ(std::string(s->pageRecipient), std::string(149, 'r'));
  EXPECT_EQ(s->pageMessage[0], 'x');
}

TEST(OrtolanInstance, OneClaimPerUserAndDisplay) {
  const std::string display = ":vireo-test-" + std::to_string(getpid());
  UniqueFd first, second, other;
  EXPECT_EQ(ClaimOrtolanInstance(display.c_str(), &first), 0);
  EXPECT_TRUE(first.Valid());
  EXPECT_EQ(ClaimOrtolanInstance(display.c_str(), &second), kOrtolanExitRunning);
  EXPECT_FALSE(second.Valid());
  // Another display is another desktop.
  EXPECT_EQ(ClaimOrtolanInstance((display + ".1").c_str(), &other), 0);
  // The name goes with its holder.
  first.Reset();
  EXPECT_EQ(ClaimOrtolanInstance(display.c_str(), &second), 0);
  EXPECT_NE(OrtolanInstanceName(1000, ":0"), OrtolanInstanceName(1001, ":0"));
}

// ortolan started from build/bin/ in its own folder: page.ini names the
// SNPP server; its own display name keeps it apart from every other
// ortolan on the machine.
class OrtolanProgramTest : public ::testing::Test {
 protected:
  void WriteIni(int port) {
    work_.Write("page.ini",
                "GlobalSection\nHostName = \"127.0.0.1\" TcpPort = " + std::to_string(port) + "\n");
  }

  std::vector<std::string> Env() const {
    return {"VIREO_PIPE_DIR=" + ownPipes_.Path(), "TZ=UTC", "DISPLAY=" + display_};
  }

  int Ortolan(const std::vector<std::string> &args, std::string *out, std::string *err,
              int timeoutMs = 20000) {
    return RunProgram(BinPath("ortolan"), args, work_.Path(), Env(), out, err, timeoutMs);
  }

  ScratchDir work_;
  ScratchDir ownPipes_;  // ortolan's start-up probe finds no paged here
  std::string display_ = ":vireo-ortolan-test-" + std::to_string(getpid());
};

TEST_F(OrtolanProgramTest, CommandLinePageReachesPagedThroughPipit) {
  ScratchDir pipes, pipitDir;
  ScopedEnv pipeDir("VIREO_PIPE_DIR", pipes.Path());
  RecordingPipeServer paged;
  ASSERT_EQ(paged.Start("OK"), 0);
  const int port = FreeTcpPort();
  ASSERT_GT(port, 0);
  Process pipit;
  ASSERT_TRUE(StartPipit(pipit, pipitDir.Path(), port, {"VIREO_PIPE_DIR=" + pipes.Path()}));
  WriteIni(port);

  std::string out, err;
  EXPECT_EQ(Ortolan({"Bill Smith", "Hello there"}, &out, &err), kOrtolanExitOk) << out << err;
  EXPECT_EQ(err, "");
  std::vector<std::string> requests = paged.Requests();
  ASSERT_EQ(requests.size(), 1u);
  PageRequest request;
  ASSERT_EQ(DecodePageRequest(reinterpret_cast<const uint8_t *>(requests[0].data()),
                              requests[0].size(), &request),
            0);
  EXPECT_EQ(request.command, kCommandPage);
  EXPECT_STREQ(request.name, "Bill Smith");
  EXPECT_STREQ(request.message, "Hello there");

  // paged refuses: pipit answers SEND with 554, and the failure shows in
  // the exit status.
  paged.SetReply("ERR: Invalid name or Now queue is full");
  EXPECT_EQ(Ortolan({"Nobody", "Hello"}, &out, &err), kOrtolanExitFailed);
  EXPECT_EQ(err, std::string(kOrtolanPageError) + "\n");
  EXPECT_EQ(pipit.Stop(SIGTERM), 0);

  // No server at all: the connect fails.
  EXPECT_EQ(Ortolan({"Bill", "Hello"}, &out, &err), kOrtolanExitFailed);
  EXPECT_EQ(err, std::string(kOrtolanPageError) + "\n");
}

TEST_F(OrtolanProgramTest, AnUnknownServerNameIsLoggedOnceAtStartAndThePageFails) {
  work_.Write("page.ini", "GlobalSection\nHostName = \"no-such-host.invalid\" TcpPort = 444\n");
  std::string out, err;
  EXPECT_EQ(Ortolan({"Bill", "Hello"}, &out, &err), kOrtolanExitFailed);
  EXPECT_EQ(err, std::string(kOrtolanPageError) + "\n");
  const std::string log = work_.Read("log.txt");
  EXPECT_NE(log.find("Gethostbyname failed\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Gethostbyname failed"), log.rfind("Gethostbyname failed")) << log;
}

TEST_F(OrtolanProgramTest, SecondStartEndsAtOnceWhileTheFirstRuns) {
  // A server that never answers keeps the first ortolan in its first
  // wait for about 5.5 seconds.
  FakeSnppServer silent;
  silent.greeting = "";
  silent.Start();
  WriteIni(silent.Port());
  Process first;
  ASSERT_TRUE(first.Start(BinPath("ortolan"), {"Bill", "Hello"}, work_.Path(), Env()));
  ASSERT_TRUE(WaitUntil([&] { return silent.Connections() == 1; }));

  std::string out, err;
  EXPECT_EQ(Ortolan({"Bill", "Again"}, &out, &err), kOrtolanExitRunning);
  EXPECT_EQ(err, "ortolan is already running\n");
  EXPECT_EQ(silent.Connections(), 1);
  // It did not wait for the first one to end.
  EXPECT_TRUE(first.Running());

  // The first ends with its failed page and frees the name.
  EXPECT_EQ(first.Wait(20000), kOrtolanExitFailed);
  FakeSnppServer answering;
  answering.Start();
  WriteIni(answering.Port());
  EXPECT_EQ(Ortolan({"Bill", "Again"}, &out, &err), kOrtolanExitOk) << err;
}

}  // namespace
