// The Ringlog stand-in ringlogd, and UCP and script paging end to end with
// it holding the modem's port between passes: the real paged, page,
// ringlogd and modemsim programs.  The end-to-end test needs real time (a
// few seconds a call), so it is the only one of its kind here.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/unique_fd.h"
#include "platform/pipe.h"
#include "platform/serial_device.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace {

// Sends one request to the \PIPE\RINGLOG pipe, passing 5000 as PipeCall's timeout, and returns the
// reply text of at most 1000 bytes. A nonzero return code comes back as "rc N", so a failed call
// shows in the failed expectation instead of being compared as a reply.
std::string Call(const std::string &request) {
  char reply[1000];
  size_t got = 0;
  int rc =
      PipeCall("\\PIPE\\RINGLOG", request.data(), request.size(), reply, sizeof reply, &got, 5000);
  if (rc != 0) return "rc " + std::to_string(rc);
  return std::string(reply, got);
}

TEST(RinglogStandIn, HoldsThePortUntilAskedToLetItGo) {
  ScratchDir dir;
  // Pipes go to a subfolder and locks to the scratch folder itself; lockHolder below relies on the
  // lock file lying directly under dir.Path().
  ScopedEnv pipes("VIREO_PIPE_DIR", dir.File("pipes"));
  ScopedEnv locks("VIREO_LOCK_DIR", dir.Path());
  // A pseudo-terminal stands for the modem port.
  UniqueFd master(posix_openpt(O_RDWR | O_NOCTTY));
  ASSERT_TRUE(master.Valid());
  ASSERT_EQ(grantpt(master.Get()), 0);
  ASSERT_EQ(unlockpt(master.Get()), 0);
  const std::string port = ptsname(master.Get());
  char devicePath[256];
  ASSERT_EQ(SerialDevicePath(port.c_str(), devicePath, sizeof devicePath), 0);
  char lockPath[512];
  // The lock file for the port is found through the same calls the programs use, so the test reads
  // the file that ringlogd writes.
  ASSERT_EQ(SerialLockPath(devicePath, lockPath, sizeof lockPath), 0);

  Process ringlogd;
  ASSERT_TRUE(
      ringlogd.Start(BinPath("ringlogd"), {port}, dir.Path(),
                     {"VIREO_PIPE_DIR=" + dir.File("pipes"), "VIREO_LOCK_DIR=" + dir.Path()}));
  // ringlogd writes console.txt into its working folder; "holding" there means it has the port
  // open and locked.
  ASSERT_TRUE(
      WaitUntil([&] { return dir.Read("console.txt").find("holding") != std::string::npos; }));

  // Strips dir.Path() and the slash behind it to get the lock file's name inside dir, then parses
  // the process ID written there; a missing or empty file gives 0. strtol stops at the first
  // non-digit, so a trailing newline does no harm.
  auto lockHolder = [&]() -> long {
    std::string text = dir.Read(lockPath + dir.Path().size() + 1);
    return text.empty() ? 0 : std::strtol(text.c_str(), nullptr, 10);
  };
  // Opening the port here fails while ringlogd holds it.
  auto canOpen = [&] {
    SerialOpenError error = SerialOpenError::None;
    return OpenSerialDevice(port.c_str(), &error) != nullptr;
  };

  // From its start, ringlogd holds both the lock and the port.
  EXPECT_EQ(Call("HELLO"), "HELLO OK");
  EXPECT_EQ(lockHolder(), ringlogd.Pid());
  EXPECT_FALSE(canOpen());

  // CLOSE frees both the lock and the port; OPEN takes both back under ringlogd's own process ID.
  EXPECT_EQ(Call("CLOSE " + port), "CLOSE OK");
  EXPECT_EQ(lockHolder(), 0);
  EXPECT_TRUE(canOpen());  // opened and closed again here

  EXPECT_EQ(Call("OPEN " + port), "OPEN OK");
  EXPECT_EQ(lockHolder(), ringlogd.Pid());
  EXPECT_FALSE(canOpen());

  // Requests it cannot serve get no "OK".
  EXPECT_EQ(Call("CLOSE COM9").rfind("ERR", 0), 0u);
  // "HELLO" followed by a zero byte is refused, so a request is judged by its full length, not as
  // a C string.
  EXPECT_EQ(Call(std::string("HELLO\0", 6)).rfind("ERR", 0), 0u);
  EXPECT_EQ(Call("BYE").rfind("ERR", 0), 0u);
  // Refused requests leave the port with ringlogd.
  EXPECT_EQ(lockHolder(), ringlogd.Pid());

  // On SIGTERM ringlogd exits with status 0 and removes its lock. Its console logs every request
  // as "ringlogd: REQUEST -> REPLY".
  EXPECT_EQ(ringlogd.Stop(SIGTERM), 0);
  EXPECT_EQ(lockHolder(), 0);  // the lock goes with it
  const std::string console = dir.Read("console.txt");
  EXPECT_NE(console.find("ringlogd: CLOSE " + port + " -> CLOSE OK"), std::string::npos);
}

// Builds a [name] section of page.ini for one pager system at 2400 baud on the given port, with
// page.scr as its script.
std::string System(const std::string &name, const std::string &type, const std::string &phone,
                   const std::string &port) {
  return "[" + name + "]\nSystemType = " + type + "\nPort = \"" + port +
         "\"\nBaud = 2400 DataBits = 8 Parity = None StopBits = 1\n"
         "ModemInitString = \"ATZ\"\nSystemPhoneNumber = \"" +
         phone + "\"\nScriptFileName = \"page.scr\"\n";
}

// Builds a person's section with an alphanumeric pager on the given system.
std::string Person(const std::string &name, const std::string &pageId, const std::string &system) {
  return "[" + name + "]\nPagerType = Alphanumeric SystemName = \"" + system + "\" PageID = \"" +
         pageId + "\"\n";
}

TEST(RinglogEndToEnd, UcpAndScriptPagesGoOutOnThePortRinglogHeld) {
  ScratchDir dir;
  const std::string port = dir.File("modem");
  const std::vector<std::string> env = {"VIREO_PIPE_DIR=" + dir.File("pipes"),
                                        "VIREO_LOCK_DIR=" + dir.Path()};
  // modemsim reads phones.txt; both numbers match the two systems below.
  dir.Write("phones.txt", "0800123456 ucp\n5550400 script login=vireo\n");
  // Both systems use the same port, so each pass needs ringlogd to release it. Carol goes through
  // UCP and Eve through the script system.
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
  ASSERT_TRUE(WaitUntil([&] { return dir.Exists("modem"); })) << dir.Read("sim.txt");
  Process ringlogd;
  // Start order matters: modemsim makes the port, ringlogd holds it, and only then does paged
  // start, so that paged finds Ringlog and asks it for the port when it pages.
  ASSERT_TRUE(ringlogd.Start(BinPath("ringlogd"), {port}, dir.Path(), env, "ringlogd.txt"));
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
    // page only hands the page to paged; success is a reply beginning with OK.
    EXPECT_EQ(RunProgram(BinPath("page"), args, dir.Path(), env, &out), 0);
    EXPECT_EQ(out.rfind("OK", 0), 0u) << out;
  }
  auto ringlogSaid = [&](const std::string &text) {
    return dir.Read("ringlogd.txt").find(text) != std::string::npos;
  };
  // Both passes are done once the log names Eve and ringlogd has taken the port back; this may
  // take up to the 60000 given to WaitUntil.
  ASSERT_TRUE(WaitUntil(
      [&] {
        const std::string log = dir.Read("log.txt");
        return log.find("Paged: Eve") != std::string::npos &&
               ringlogSaid("OPEN " + port + " -> OPEN OK");
      },
      60000))
      << dir.Read("log.txt") << dir.Read("ringlogd.txt");

  const std::string pages = dir.Read("pages.txt");
  // The ID "316-1234 5678" reaches the modem with its dash and space gone.
  EXPECT_NE(pages.find("PAGE ucp 0800123456 id=31612345678 msg=\"Hello by UCP\""),
            std::string::npos)
      << pages;
  EXPECT_NE(pages.find("PAGE script 5550400 id=4711 msg=\"Hello by script\""), std::string::npos)
      << pages;
  const std::string log = dir.Read("log.txt");
  EXPECT_NE(log.find("Paged: Carol"), std::string::npos) << log;
  EXPECT_EQ(log.find("Error"), std::string::npos) << log;
  // console.txt here belongs to paged, since ringlogd writes to ringlogd.txt in this test.
  EXPECT_NE(dir.Read("console.txt").find("Ringlog for OS/2 found."), std::string::npos);

  // Ringlog was asked once whether it is there, and let the port go for
  // every pass; it holds the port again now.
  const std::string asked = dir.Read("ringlogd.txt");
  EXPECT_NE(asked.find("HELLO -> HELLO OK"), std::string::npos) << asked;
  // The first and last "HELLO ->" are at the same place, so HELLO was asked exactly once.
  EXPECT_EQ(asked.find("HELLO ->"), asked.rfind("HELLO ->")) << asked;
  EXPECT_LT(asked.find("HELLO"), asked.find("CLOSE " + port + " -> CLOSE OK"));
  EXPECT_EQ(asked.find("ERR"), std::string::npos) << asked;

  // Stops the programs in reverse start order, each expected to exit with status 0.
  EXPECT_EQ(paged.Stop(SIGTERM), 0);
  EXPECT_EQ(ringlogd.Stop(SIGTERM), 0);
  EXPECT_EQ(sim.Stop(SIGTERM), 0);
}

}  // namespace
