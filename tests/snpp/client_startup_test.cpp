// The clients' start-up: the result page.ini gives, at.dat loaded into
// the unused AT queue, and the probe of paged's pipe (local and on a LAN
// server) that sets the LAN mode.
#include <gtest/gtest.h>

#include <string>

#include "common/text.h"
#include "platform/pipe.h"
#include "server/at_file.h"
#include "snpp/client_startup.h"
#include "tests/support/directory.h"
#include "tests/support/fake_clock.h"
#include "tests/support/scratch.h"

namespace {

const char kGoodIni[] =
    "PagerSystemsSection\n"
    "[Tap1]\n"
    "Port = \"COM1\" SystemPhoneNumber = \"5550100\"\n"
    "NameSection\n"
    "[Bill]\n"
    "PageID = \"5551234\" PagerType = Alphanumeric SystemName = \"Tap1\"\n"
    "GlobalSection\n"
    "HostName = \"pager.example\" TcpPort = 444\n";

class ClientStartupTest : public ::testing::Test {
 protected:
  ClientStartupTest() : cwd(dir.Path()) {}

  // Runs the start-up; the state is freed with the test.
  int Startup() {
    ServerState *raw = nullptr;
    int result = ClientStartup(&raw, dir.File("page.ini").c_str(), dir.File("at.dat").c_str());
    s.reset(raw);
    return result;
  }

  ScratchDir dir;
  ScopedCwd cwd;  // log.txt lands here
  ScopedEnv pipes{"VIREO_PIPE_DIR", dir.File("pipes")};
  ScopedEnv share{"VIREO_PIPE_SHARE", ""};
  StatePtr s;
};

TEST_F(ClientStartupTest, PageIniDecidesTheResultAndTheStateIsAlwaysThere) {
  struct Case {
    const char *ini;  // null: no page.ini
    int result;
    int names;
  };
  const Case cases[] = {
      {kGoodIni, 0, 1},
      {nullptr, 1, 0},
      // A syntax error is reported and counted; what was read is kept.
      {"NameSection\n[Bill]\nPageID = \"5551234\"\nNoSuchKey = 3\n", 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ini != nullptr ? c.ini : "(none)");
    std::remove(dir.File("page.ini").c_str());
    if (c.ini != nullptr) dir.Write("page.ini", c.ini);
    EXPECT_EQ(Startup(), c.result);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->config.nameCount, c.names);
  }
  EXPECT_STREQ(s->config.global.hostName, "");
  dir.Write("page.ini", kGoodIni);
  Startup();
  EXPECT_STREQ(s->config.global.hostName, "pager.example");
  EXPECT_EQ(s->config.global.tcpPort, 444);
}

TEST_F(ClientStartupTest, TimedPagesOfAtDatAreLoadedAndNeverChangeTheResult) {
  dir.Write("page.ini", kGoodIni);
  {
    StatePtr writer(CreateServerState());
    AtEntry &e = writer->at[0];
    e.inUse = 1;
    e.due = DueTime{0, 30, 12, 24, 12, 125, 0, 0, 0};
    CopyField(e.name, sizeof e.name, "Bill");
    CopyField(e.message, sizeof e.message, "Dinner is ready");
    SetFlag(*writer, kFlagAtChanged);
    ASSERT_EQ(SaveAtFile(*writer, dir.File("at.dat").c_str()), 0);
  }
  EXPECT_EQ(Startup(), 0);
  EXPECT_EQ(s->at[0].inUse, 1);
  EXPECT_STREQ(s->at[0].message, "Dinner is ready");

  dir.Write("at.dat", std::string("\x05", 1));  // cut short
  EXPECT_EQ(Startup(), 0);
  EXPECT_EQ(s->at[0].inUse, 0);
}

TEST_F(ClientStartupTest, LanModeIsSetExactlyWhenPagedsPipeOpens) {
  dir.Write("page.ini", kGoodIni);
  EXPECT_EQ(Startup(), 0);
  EXPECT_FALSE(FlagSet(*s, kFlagLanMode));

  PipeListener paged;
  ASSERT_EQ(paged.Open("PAGED"), 0);
  EXPECT_EQ(Startup(), 0);
  EXPECT_TRUE(FlagSet(*s, kFlagLanMode));

  paged.Shutdown();
  EXPECT_EQ(Startup(), 0);
  EXPECT_FALSE(FlagSet(*s, kFlagLanMode));
}

TEST_F(ClientStartupTest, LanServerNameProbesThatServersPipe) {
  ScopedEnv shareHere("VIREO_PIPE_SHARE", "127.0.0.1:0");
  PipeListener paged;
  ASSERT_EQ(paged.Open("PAGED"), 0);
  const std::string server = "127.0.0.1:" + std::to_string(paged.SharedPort());
  dir.Write("page.ini", std::string(kGoodIni) + "LanServerName = \"" + server + "\"\n");
  EXPECT_EQ(Startup(), 0);
  EXPECT_STREQ(s->config.global.lanServerName, server.c_str());
  EXPECT_TRUE(FlagSet(*s, kFlagLanMode));

  // A LAN server that does not answer is no error; the mode stays clear.
  paged.Shutdown();
  EXPECT_EQ(Startup(), 0);
  EXPECT_FALSE(FlagSet(*s, kFlagLanMode));
}

}  // namespace
