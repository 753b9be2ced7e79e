// Delivery end to end: the real paged, page and modemsim programs.  The
// simulator plays a Hayes modem on a pseudo-terminal with paging
// terminals behind its phone book; page.ini's Port points at it.  These
// need real time (about 3 s a call), so there are only a few.
#include <signal.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace {

// A system of page.ini on the simulator's line.
std::string System(const std::string &name, const std::string &type, const std::string &phone,
                   const std::string &port) {
  // Every system shares the simulator's pseudo-terminal as Port, so only the dialled
  // SystemPhoneNumber decides which phones.txt entry answers. TapPassWord matches password=000000
  // there.
  return "[" + name + "]\nSystemType = " + type + "\nPort = \"" + port +
         "\"\nBaud = 2400 DataBits = 8 Parity = None StopBits = 1\n"
         "ModemInitString = \"ATZ\"\nSystemPhoneNumber = \"" +
         phone + "\"\nTapPassWord = \"000000\"\n";
}

// Ties a recipient's PageID to a system by that system's section name in PagerSystemsSection.
std::string Person(const std::string &name, const std::string &pageId, const std::string &system) {
  return "[" + name + "]\nPagerType = Alphanumeric SystemName = \"" + system + "\" PageID = \"" +
         pageId + "\"\n";
}

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The phone book behind the simulator: 5550101 uses behaviour=nakonce and 5550102
    // behaviour=rs. The second test expects Nat's page through 5550101 to arrive and Ray's through
    // 5550102 never to. 5550200 is a tapm entry with no password.
    dir_.Write("phones.txt",
               "5550100 tap password=000000\n"
               "5550101 tap password=000000 behaviour=nakonce\n"
               "5550102 tap password=000000 behaviour=rs\n"
               "5550200 tapm\n");
    // modemsim creates this path through --link, and every system's Port names it.
    const std::string port = dir_.File("modem");
    dir_.Write("page.ini",
               "PagerSystemsSection\n" + System("Metro", "Tap", "5550100", port) +
                   System("Noisy", "Tap", "5550101", port) +
                   System("Refuser", "Tap", "5550102", port) +
                   System("Manual", "TapM", "5550200", port) + "NameSection\n" +
                   Person("Ann", "1234567", "Metro") + Person("Bob", "2345678", "Metro") +
                   Person("Nat", "3456789", "Noisy") + Person("Ray", "4567890", "Refuser") +
                   Person("Sue", "777", "Manual") +
                   "GroupSection\n[Team]\nName = \"Ann\" Name = \"Bob\"\n");
    // The simulator starts first and SetUp waits for its link file, since paged is started only
    // afterwards. paged counts as up only once its log says "started successfully".
    ASSERT_TRUE(sim_.Start(BinPath("modemsim"),
                           {"--link", port, "--log", dir_.File("calls.txt"), "--pages",
                            dir_.File("pages.txt"), dir_.File("phones.txt")},
                           dir_.Path(), {}, "sim.txt"));
    ASSERT_TRUE(WaitUntil([&] { return dir_.Exists("modem"); })) << dir_.Read("sim.txt");
    ASSERT_TRUE(paged_.Start(BinPath("paged"), {}, dir_.Path(), Env()));
    ASSERT_TRUE(WaitUntil([&] { return Log().find("started successfully") != std::string::npos; }))
        << dir_.Read("console.txt");
  }

  // Both programs must exit with status 0 on SIGTERM. The lock check looks in the scratch folder,
  // which Env passes to paged as VIREO_LOCK_DIR.
  void TearDown() override {
    EXPECT_EQ(paged_.Stop(SIGTERM), 0);
    EXPECT_EQ(sim_.Stop(SIGTERM), 0);
    EXPECT_FALSE(HasLockFile()) << "paged left its modem lock behind";
  }

  // paged and page get the same environment, so page reaches paged through the same pipe
  // directory.
  std::vector<std::string> Env() {
    return {"VIREO_PIPE_DIR=" + dir_.File("pipes"), "VIREO_LOCK_DIR=" + dir_.Path()};
  }

  std::string Page(const std::vector<std::string> &args) {
    std::string out;
    EXPECT_EQ(RunProgram(BinPath("page"), args, dir_.Path(), Env(), &out), 0);
    return out;
  }

  // A shell glob finds any LCK..* file, so the check needs no exact lock name; empty output means
  // none is left.
  bool HasLockFile() {
    std::string out;
    RunProgram("/bin/sh", {"-c", "ls LCK..* 2>/dev/null"}, dir_.Path(), {}, &out);
    return !out.empty();
  }

  std::string Log() { return dir_.Read("log.txt"); }
  std::string Pages() { return dir_.Read("pages.txt"); }

  // Counts every match, advancing one character past each hit, and passes 60000 to WaitUntil
  // because each modem call takes seconds of real time.
  bool WaitForLog(const std::string &text, int count = 1) {
    return WaitUntil(
        [&] {
          std::string log = Log();
          int n = 0;
          for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
          return n >= count;
        },
        60000);
  }

  ScratchDir dir_;
  Process sim_;
  Process paged_;
};

TEST_F(EndToEndTest, PagesReachTheirTerminalsAndTheQueueEmpties) {
  // rfind("OK", 0) == 0 holds only when page's output begins with OK.
  EXPECT_EQ(Page({"Sue", "first"}).rfind("OK", 0), 0u);
  EXPECT_EQ(Page({"Sue", "second"}).rfind("OK", 0), 0u);
  EXPECT_EQ(Page({"Team", "meeting at 9"}).rfind("OK", 0), 0u);
  // Team expands to Ann and Bob. The checks below assume every queued page is done once Bob's line
  // is logged.
  ASSERT_TRUE(WaitForLog("Paged: Bob")) << Log();

  std::string pages = Pages();
  EXPECT_NE(pages.find("PAGE tapm 5550200 id=777 msg=\"first\""), std::string::npos) << pages;
  EXPECT_NE(pages.find("PAGE tapm 5550200 id=777 msg=\"second\""), std::string::npos) << pages;
  EXPECT_NE(pages.find("PAGE tap 5550100 id=1234567 msg=\"meeting at 9\""), std::string::npos);
  EXPECT_NE(pages.find("PAGE tap 5550100 id=2345678 msg=\"meeting at 9\""), std::string::npos);
  std::string log = Log();
  EXPECT_LT(log.find("Paged: Sue"), log.find("Paged: Ann"));
  EXPECT_EQ(log.find("Error"), std::string::npos) << log;
  // Sue's two pages went out in one call; Ann and Bob had one each.
  std::string calls = dir_.Read("calls.txt");
  // Each ATDT in the simulator's call log is one dial.
  size_t dials = 0;
  for (size_t at = calls.find("ATDT"); at != std::string::npos; at = calls.find("ATDT", at + 1))
    ++dials;
  EXPECT_EQ(dials, 3u) << calls;
  // After the sends, the reply to page -s 1 must report the NOW queue as empty.
  EXPECT_NE(Page({"-s", "1"}).find("NOW Queue is Empty"), std::string::npos);
}

TEST_F(EndToEndTest, ANakedBlockIsSentAgainAndARefusedPageIsReported) {
  EXPECT_EQ(Page({"Nat", "resend me"}).rfind("OK", 0), 0u);
  EXPECT_EQ(Page({"Ray", "refuse me"}).rfind("OK", 0), 0u);
  // The acknowledgment error marks Ray's refused page; Nat's block, NAKed once, must still be
  // logged as paged and recorded.
  ASSERT_TRUE(WaitForLog("Error - Pager acknowledgment not received")) << Log();
  std::string log = Log();
  EXPECT_NE(log.find("Paged: Nat"), std::string::npos) << log;
  EXPECT_EQ(log.find("Paged: Ray"), std::string::npos) << log;
  std::string pages = Pages();
  EXPECT_NE(pages.find("PAGE tap 5550101 id=3456789 msg=\"resend me\""), std::string::npos)
      << pages;
  EXPECT_EQ(pages.find("PAGE tap 5550102"), std::string::npos) << pages;
}

}  // namespace
