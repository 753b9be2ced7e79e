// merlin -> pipit -> paged: the whole road of an SNPP page, each program
// started from build/bin/ in its own folder, sharing one pipe directory.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace {

constexpr char kPagedIni[] =
    "PagerSystemsSection\n"
    "[Tap1]\nPort = \"/dev/null\" SystemType = Tap MaxMessageLength = 230\n"
    "NameSection\n"
    "[Bill Smith]\nPageID = \"5551234\" PagerType = Alphanumeric SystemName = \"Tap1\"\n";

class MerlinThroughPipitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port = FreeTcpPort();
    ASSERT_GT(port, 0);
    pagedDir.Write("page.ini", kPagedIni);
    // debug: paged echoes each queued page as "recipient:message".
    ASSERT_TRUE(paged.Start(BinPath("paged"), {"debug"}, pagedDir.Path(), Env()));
    ASSERT_TRUE(WaitForPagedDebug(pagedDir.Path())) << pagedDir.Read("console.txt");
    ASSERT_TRUE(StartPipit(pipit, pipitDir.Path(), port, Env()));
    ASSERT_TRUE(WaitUntil([&] { return pagedDir.Exists("log.txt"); }));
    merlinDir.Write("page.ini", "GlobalSection\nHostName = \"127.0.0.1\" TcpPort = " +
                                    std::to_string(port) + "\n");
  }

  void TearDown() override {
    EXPECT_EQ(pipit.Stop(SIGTERM), 0);
    if (paged.Running()) {
      EXPECT_EQ(paged.Stop(SIGTERM), 0);
    }
  }

  std::vector<std::string> Env() const { return {"VIREO_PIPE_DIR=" + pipes.Path(), "TZ=UTC"}; }

  std::string Merlin(const std::vector<std::string> &args) {
    std::string out;
    EXPECT_EQ(RunProgram(BinPath("merlin"), args, merlinDir.Path(), Env(), &out), 0);
    return out;
  }

  ScratchDir pipes, pagedDir, pipitDir, merlinDir;
  Process paged, pipit;
  int port = 0;
};

TEST_F(MerlinThroughPipitTest, PageReachesPagedsQueue) {
  merlinDir.Write("page.txt", "Bill Smith\n.dotted first line\nsecond line\n");
  EXPECT_EQ(Merlin({"Bill Smith", "Server room too warm"}), "");
  EXPECT_EQ(Merlin({"@page.txt"}), "");

  EXPECT_TRUE(WaitUntil([&] {
    const std::string log = pipitDir.Read("log.txt");
    size_t first = log.find("PIPIT: Queued page for: Bill Smith\n");
    return first != std::string::npos &&
           log.find("PIPIT: Queued page for: Bill Smith\n", first + 1) != std::string::npos;
  })) << pipitDir.Read("log.txt");
  const std::string pagedLog = pagedDir.Read("log.txt");
  size_t first = pagedLog.find("Queued: Will page Bill Smith now\n");
  ASSERT_NE(first, std::string::npos) << pagedLog;
  EXPECT_NE(pagedLog.find("Queued: Will page Bill Smith now\n", first + 1), std::string::npos);

  // The messages as paged queued them: pipit turns CRs into blanks, and
  // the dot-stuffed first line arrived with one dot.
  const std::string console = pagedDir.Read("console.txt");
  EXPECT_NE(console.find("\nBill Smith:Server room too warm\n"), std::string::npos) << console;
  EXPECT_NE(console.find("\nBill Smith:.dotted first line \nsecond line \n"), std::string::npos)
      << console;
}

TEST_F(MerlinThroughPipitTest, RefusalsOnTheWayAreReported) {
  const std::string error = "Error sending page to SNPP server.\n";
  // A recipient paged does not know: pipit answers SEND with 554.
  EXPECT_EQ(Merlin({"Nobody", "Hello"}), error);
  EXPECT_TRUE(WaitUntil([&] {
    return pipitDir.Read("log.txt").find("PIPIT: Error queuing page for: Nobody\n") !=
           std::string::npos;
  }));
  // paged is down.
  EXPECT_EQ(paged.Stop(SIGTERM), 0);
  EXPECT_EQ(Merlin({"Bill Smith", "Hello"}), error);
}

}  // namespace
