// UCP and script paging end to end, with the Ringlog stand-in holding the
// modem's port between passes: the real paged, page, ringlogd and
// modemsim programs.  They need real time (a few seconds a call), so this
// is one test.
#include <signal.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace {

std::string System(const std::string &name, const std::string &type, const std::string &phone,
                   const std::string &port) {
  // One PagerSystemsSection entry: the name in brackets, then type, port, fixed 2400 8N1 framing,
  // ATZ init, phone and the script file page.scr.
  return "[" + name + "]\nSystemType = " + type + "\nPort = \"" + port +
         "\"\nBaud = 2400 DataBits = 8 Parity = None StopBits = 1\n"
         "ModemInitString = \"ATZ\"\nSystemPhoneNumber = \"" +
         phone + "\"\nScriptFileName = \"page.scr\"\n";
}

std::string Person(const std::string &name, const std::string &pageId, const std::string &system) {
  // One NameSection entry, always an alphanumeric pager.
  return "[" + name + "]\nPagerType = Alphanumeric SystemName = \"" + system + "\" PageID = \"" +
         pageId + "\"\n";
}

TEST(RinglogEndToEnd, UcpAndScriptPagesGoOutOnThePortRinglogHeld) {
  ScratchDir dir;
  const std::string port = dir.File("modem");
  // ringlogd, paged and page all get this environment, so they share one pipe folder and one lock
  // folder inside the scratch directory.
  const std::vector<std::string> env = {"VIREO_PIPE_DIR=" + dir.File("pipes"),
                                        "VIREO_LOCK_DIR=" + dir.Path()};
  // modemsim reads this list of the numbers it answers, each with a protocol word.
  dir.Write("phones.txt", "0800123456 ucp\n5550400 script login=vireo\n");
  // Both systems name the same port, so both calls need the port ringlogd gives up.
  dir.Write("page.ini", "PagerSystemsSection\n" + System("Euro", "UCP", "0800123456", port) +
                            System("Desk", "Script", "5550400", port) + "NameSection\n" +
                            Person("Carol", "316-1234 5678", "Euro") +
                            Person("Eve", "4711", "Desk"));
  // The example script of the repository, as users get it.
  std::ifstream example(std::string(VIREO_SOURCE_DIR) + "/examples/page.scr", std::ios::binary);
  ASSERT_TRUE(example.good());
  dir.Write("page.scr", std::string(std::istreambuf_iterator<char>(example), {}));

  Process sim;
  ASSERT_TRUE(sim.Start(BinPath("modemsim"),
                        {"--link", port, "--pages", dir.File("pages.txt"), dir.File("phones.txt")},
                        dir.Path(), {}, "sim.txt"));
  // modemsim creates the link file, so ringlogd must wait for it before it can open the port.
  ASSERT_TRUE(WaitUntil([&] { return dir.Exists("modem"); })) << dir.Read("sim.txt");
  Process ringlogd;
  ASSERT_TRUE(ringlogd.Start(BinPath("ringlogd"), {port}, dir.Path(), env, "ringlogd.txt"));
  // paged starts only once ringlogd says it is holding the port, so the first pass finds the pipe.
  ASSERT_TRUE(WaitUntil([&] {
    return dir.Read("ringlogd.txt").find("holding") != std::string::npos;
  })) << dir.Read("ringlogd.txt");
  Process paged;
  ASSERT_TRUE(paged.Start(BinPath("paged"), {}, dir.Path(), env));
  ASSERT_TRUE(WaitUntil(
      [&] { return dir.Read("log.txt").find("started successfully") != std::string::npos; }));

  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"Carol", "Hello by UCP"}, {"Eve", "Hello by script"}}) {
    std::string out;
    EXPECT_EQ(RunProgram(BinPath("page"), args, dir.Path(), env, &out), 0);
    // rfind with position 0 matches only at the start, so the reply must begin with "OK".
    EXPECT_EQ(out.rfind("OK", 0), 0u) << out;
  }
  auto ringlogSaid = [&](const std::string &text) {
    return dir.Read("ringlogd.txt").find(text) != std::string::npos;
  };
  // Success needs both Eve's page and ringlogd reopening the port; Carol's page is checked
  // afterwards from the log.
  ASSERT_TRUE(WaitUntil(
      [&] {
        const std::string log = dir.Read("log.txt");
        return log.find("Paged: Eve") != std::string::npos &&
               ringlogSaid("OPEN " + port + " -> OPEN OK");
      },
      60000))
      << dir.Read("log.txt") << dir.Read("ringlogd.txt");

  const std::string pages = dir.Read("pages.txt");
  // Carol's PageID "316-1234 5678" arrives as 31612345678, with the dash and space gone.
  EXPECT_NE(pages.find("PAGE ucp 0800123456 id=31612345678 msg=\"Hello by UCP\""),
            std::string::npos)
      << pages;
  EXPECT_NE(pages.find("PAGE script 5550400 id=4711 msg=\"Hello by script\""), std::string::npos)
      << pages;
  const std::string log = dir.Read("log.txt");
  EXPECT_NE(log.find("Paged: Carol"), std::string::npos) << log;
  EXPECT_EQ(log.find("Error"), std::string::npos) << log;
  EXPECT_NE(dir.Read("console.txt").find("Ringlog for OS/2 found."), std::string::npos);

  // Ringlog was asked once whether it is there, and let the port go for
  // every pass; it holds the port again now.
  const std::string asked = dir.Read("ringlogd.txt");
  EXPECT_NE(asked.find("HELLO -> HELLO OK"), std::string::npos) << asked;
  // Equal first and last positions mean exactly one HELLO was sent.
  EXPECT_EQ(asked.find("HELLO ->"), asked.rfind("HELLO ->")) << asked;
  EXPECT_LT(asked.find("HELLO"), asked.find("CLOSE " + port + " -> CLOSE OK"));
  EXPECT_EQ(asked.find("ERR"), std::string::npos) << asked;

  // Each program must exit with 0 on SIGTERM. paged is stopped before ringlogd and modemsim.
  EXPECT_EQ(paged.Stop(SIGTERM), 0);
  EXPECT_EQ(ringlogd.Stop(SIGTERM), 0);
  EXPECT_EQ(sim.Stop(SIGTERM), 0);
}

}  // namespace
