// The paged program as users run it: banner, start and end log lines,
// page.ini errors with their line numbers, the debug argument, shutdown
// on SIGINT and SIGTERM keeping the AT queue.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "platform/pipe.h"
#include "server/request.h"
#include "tests/support/process.h"
#include "tests/support/requests.h"
#include "tests/support/scratch.h"

namespace {

// A running paged in a scratch folder with its own pipe directory.
class PagedFixture : public ::testing::Test {
 protected:
  void Start(const std::string &pageIni, const std::vector<std::string> &args = {},
             const std::vector<std::string> &extraEnv = {}) {
    dir_.Write("page.ini", pageIni);
    ScopedEnv pipes("VIREO_PIPE_DIR", dir_.File("pipes"));
    std::vector<std::string> env = {"VIREO_PIPE_DIR=" + dir_.File("pipes")};
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    ASSERT_TRUE(paged_.Start(BinPath("paged"), args, dir_.Path(), env));
    ASSERT_TRUE(WaitUntil([&] {
      return Log().find("Page server started successfully") != std::string::npos;
    })) << Console();
  }

  std::string Log() const { return dir_.Read("log.txt"); }
  std::string Console() const { return dir_.Read("console.txt"); }

  // Log lines without their "MM-DD-YY HH:MM " timestamps.
  std::vector<std::string> LogMessages() const {
    std::vector<std::string> out;
    std::istringstream in(Log());
    std::string line;
    while (std::getline(in, line)) out.push_back(line.size() > 15 ? line.substr(15) : line);
    return out;
  }

  // One request through the pipe; returns the reply text.
  std::string Call(const PageRequest &request) {
    ScopedEnv pipes("VIREO_PIPE_DIR", dir_.File("pipes"));
    std::vector<uint8_t> record = EncodeRequest(request);
    char reply[3000];
    size_t got = 0;
    int rc =
        PipeCall("\\PIPE\\PAGED", record.data(), record.size(), reply, sizeof reply, &got, 10000);
    EXPECT_TRUE(rc == 0 || rc == kPipeMoreData) << rc;
    return std::string(reply, got);
  }

  ScratchDir dir_;
  Process paged_;
};

const char kGoodIni[] =
    "PagerSystemsSection\n"
    "[Tap1]\n"
    "Port = \"COM1\" Baud = 2400\n"
    "NameSection\n"
    "[Bill]\n"
    "PageID = \"5551234\" PagerType = Alphanumeric SystemName = \"Tap1\"\n";

TEST_F(PagedFixture, StartsWithBannerAndEndsOnSigtermWithStatusZero) {
  Start(kGoodIni);
  EXPECT_EQ(Console().rfind("Vireo. Paging Server.  Version 1.6 Rev. 1\n", 0), 0u) << Console();
  EXPECT_EQ(paged_.Stop(SIGTERM), 0);
  std::string log = Log();
  // Each line in the log line format: MM-DD-YY HH:MM message.
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    ASSERT_GE(line.size(), 15u);
    for (int i : {0, 1, 3, 4, 6, 7, 9, 10, 12, 13}) EXPECT_TRUE(isdigit(line[i])) << line;
    EXPECT_EQ(line[2], '-');
    EXPECT_EQ(line[5], '-');
    EXPECT_EQ(line[8], ' ');
    EXPECT_EQ(line[11], ':');
    EXPECT_EQ(line[14], ' ');
  }
  EXPECT_EQ(LogMessages(), (std::vector<std::string>{"Page server started successfully",
                                                     "Page server ended successfully"}));
  EXPECT_NE(Console().find("Page server ended successfully\n"), std::string::npos);
}

TEST_F(PagedFixture, SigintEndsItTooAndKeepsAnAcceptedTimedPage) {
  Start(kGoodIni);
  PageRequest r{};
  r.version = 1;
  r.command = kCommandPage;
  r.timing = kTimingAtTime;
  r.month = 12;
  r.day = 25;
  r.year = 130;
  r.hour = 8;
  std::strcpy(r.name, "Bill");
  std::strcpy(r.message, "Christmas");
  EXPECT_EQ(Call(r), "OK");
  EXPECT_EQ(paged_.Stop(SIGINT), 0);
  std::string atDat = dir_.Read("at.dat");
  ASSERT_EQ(atDat.size(), 2u + 9 + 167);  // one record: L, then L bytes
  EXPECT_EQ(atDat.substr(2 + 102, 9), "Christmas");
  EXPECT_EQ(LogMessages().back(), "Page server ended successfully");
}

// One at.dat record by hand: L, then in use, the nine due-time fields,
// name, pager ID and the message with its zero byte and 64 zero bytes.
std::string AtRecord(int year, const std::string &name, const std::string &message) {
  std::vector<uint8_t> record(2 + 167 + message.size(), 0);
  uint8_t *body = record.data() + 2;
  PutLe16(record.data(), static_cast<uint16_t>(record.size() - 2));
  PutLe16(body, 1);
  int32_t due[9] = {0, 0, 8, 25, 12, year, 0, 0, 0};
  for (int i = 0; i < 9; ++i) PutLe32(body + 2 + 4 * i, static_cast<uint32_t>(due[i]));
  std::memcpy(body + 38, name.data(), name.size());
  std::memcpy(body + 70, name.data(), name.size());
  std::memcpy(body + 102, message.data(), message.size());
  return std::string(record.begin(), record.end());
}

TEST_F(PagedFixture, StopsPromptlyWhileADuePageWaitsAndKeepsIt) {
  // A page due long ago waits for the request service to go idle (up to a
  // minute after start-up); a stop meanwhile must neither hang nor lose it.
  std::string atDat = AtRecord(96, "Bill", "overdue");
  dir_.Write("at.dat", atDat);
  Start(kGoodIni);
  EXPECT_EQ(paged_.Stop(SIGTERM, 8000), 0);
  EXPECT_EQ(dir_.Read("at.dat"), atDat);
}

TEST_F(PagedFixture, ReportsEachPageIniErrorWithItsLineNumber) {
  const char faulty[] =
      "; a page.ini with one fault of each kind\n"   // 1
      "PagerSystemsSection\n"                        // 2
      "[Tap1]\n"                                     // 3
      "Port = COM1\n"                                // 4  unquoted string
      "Baud =\n"                                     // 5  value missing: reported on 6
      "DataBits = 8\n"                               // 6  skipped
      "[Tap1]\n"                                     // 7  the same system twice
      "Port = \"COM2\"\n"                            // 8
      "NameSection\n"                                // 9
      "[Ann]\n"                                      // 10
      "PageID = \"100\" PagerType = Alphanumeric\n"  // 11
      "SystemName = \"Nowhere\"\n"                   // 12 undefined system
      "[Bob]\n"                                      // 13
      "PageID = \"200\" PagerType = Alphanumeric SystemName = \"Tap1\"\n"  // 14
      "GroupSection\n"                                                     // 15
      "[Team]\n"                                                           // 16
      "Name = \"Bob\"\n"                                                   // 17
      "Name = \"Carl\"\n"                                                  // 18 defined later
      "NameSection\n"                                                      // 19
      "[Carl]\n"                                                           // 20
      "PageID = \"300\"\n"                                                 // 21
      "HostName = \"never closed\n"                                        // 22 unclosed quote
      "[Dave]\n";
  Start(faulty);
  EXPECT_EQ(paged_.Stop(SIGTERM), 0);
  std::vector<std::string> messages = LogMessages();
  ASSERT_GE(messages.size(), 6u) << Log();
  EXPECT_EQ(messages[0], "File: 'page.ini'  Syntax error (COM1) in line - 4");
  EXPECT_EQ(messages[1].rfind("File: 'page.ini'  Syntax error (", 0), 0u) << messages[1];
  // The line feed after "Baud =" is the offending token: its message
  // spans two log lines and names line 6.
  std::string rest = Log();
  EXPECT_NE(rest.find("in line - 6\n"), std::string::npos) << rest;
  std::vector<std::string> last5(messages.end() - 5, messages.end());
  EXPECT_EQ(last5, (std::vector<std::string>{
                       "System already in list[Tap1]",
                       "System Name not valid for name(Ann)",
                       "Person's name(Carl) is invalid in group(Team)",
                       "Page server started successfully",
                       "Page server ended successfully",
                   }));
  EXPECT_EQ(Log().find("Dave"), std::string::npos);  // swallowed by the open quote
}

TEST_F(PagedFixture, DebugIsOnWhenTheFirstArgumentContainsDebug) {
  struct Case {
    std::vector<std::string> args;
    bool debug;
  } cases[] = {{{"xdebug1"}, true}, {{"debug"}, true}, {{"DEBUG"}, false}, {{"x", "debug"}, false}};
  for (const Case &c : cases) {
    ScratchDir dir;
    dir.Write("page.ini", kGoodIni);
    Process paged;
    std::string pipes = dir.File("pipes");
    ASSERT_TRUE(paged.Start(BinPath("paged"), c.args, dir.Path(), {"VIREO_PIPE_DIR=" + pipes}));
    ASSERT_TRUE(WaitUntil(
        [&] { return dir.Read("log.txt").find("started successfully") != std::string::npos; }));
    // paged switches debug output on just after its start line; with it
    // on, the main loop's first "." follows that line on the console.  So
    // a request sent after the dot cannot race the switch.  (Without
    // debug there is nothing to wait for, and nothing to race.)
    if (c.debug) {
      ASSERT_TRUE(WaitUntil([&] {
        std::string console = dir.Read("console.txt");
        size_t started = console.find("started successfully\n");
        return started != std::string::npos && console.find('.', started) != std::string::npos;
      })) << dir.Read("console.txt");
    }
    // A request is answered only after its debug lines were printed.
    ScopedEnv env("VIREO_PIPE_DIR", pipes);
    std::vector<uint8_t> record = EncodeRequest(RequestFields{kCommandShowQueues});
    char reply[3000];
    size_t got = 0;
    EXPECT_EQ(
        PipeCall("\\PIPE\\PAGED", record.data(), record.size(), reply, sizeof reply, &got, 10000),
        0);
    EXPECT_EQ(paged.Stop(SIGTERM), 0);
    bool sawDebug =
        dir.Read("console.txt").find("NamePipesTask: Starting Connection") != std::string::npos;
    EXPECT_EQ(sawDebug, c.debug) << c.args[0];
  }
}

TEST_F(PagedFixture, ASecondServerOnTheSamePipeIsRefused) {
  Start(kGoodIni);
  std::string out;
  int status =
      RunProgram(BinPath("paged"), {}, dir_.Path(), {"VIREO_PIPE_DIR=" + dir_.File("pipes")}, &out);
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.find("another server is running"), std::string::npos) << out;
  EXPECT_EQ(paged_.Stop(SIGTERM), 0);
}

// A TCP connection from the loopback address source to 127.0.0.1:port
// that has sent `bytes`; -1 when it could not be made.
int HeldTcpConnection(const char *source, int port, const std::string &bytes) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0 ||
      connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0 ||
      send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

TEST_F(PagedFixture, IdleAndGreedyClientsDoNotStopTheService) {
  const int port = FreeTcpPort();
  Start(kGoodIni, {}, {"VIREO_PIPE_SHARE=127.0.0.1:" + std::to_string(port)});
  ScopedEnv pipes("VIREO_PIPE_DIR", dir_.File("pipes"));
  std::vector<int> held;

  // Ten local and ten remote connections that send nothing (the remote
  // ones name the pipe, each from a host of its own), and a remote one
  // naming another pipe.
  std::vector<PipeClient> idle(10);
  for (PipeClient &c : idle) ASSERT_EQ(c.Open("\\PIPE\\PAGED", 10000), 0);
  const std::string named = std::string("\x05\0\0\0PAGED", 9);
  for (int i = 0; i < 10; ++i) {
    std::string host = "127.0.2." + std::to_string(i + 1);
    held.push_back(HeldTcpConnection(host.c_str(), port, named));
    ASSERT_GE(held.back(), 0);
  }
  held.push_back(HeldTcpConnection("127.0.0.1", port, std::string("\x07\0\0\0RINGLOG", 11)));
  ASSERT_GE(held.back(), 0);

  // A local client that sends listing requests and reads no reply, until
  // its instance sits in a write.
  RequestFields full;
  full.command = kCommandShowQueues;
  full.option = 1;
  int greedy = ConnectAndSendWithoutReading(dir_.File("pipes/PAGED"), EncodeRequest(full));
  ASSERT_GE(greedy, 0);
  held.push_back(greedy);

  // Good clients, local and remote, are answered at once (well within a
  // second, the client time-out here), again and again.
  std::vector<uint8_t> totals = EncodeRequest(RequestFields{kCommandShowQueues});
  const std::string remote = "\\\\127.0.0.1:" + std::to_string(port) + "\\PIPE\\PAGED";
  for (int i = 0; i < 5; ++i) {
    for (const std::string &path : {std::string("\\PIPE\\PAGED"), remote}) {
      char reply[3000];
      size_t got = 0;
      int rc =
          PipeCall(path.c_str(), totals.data(), totals.size(), reply, sizeof reply, &got, 1000);
      EXPECT_EQ(rc, 0) << path;
      EXPECT_EQ(std::string(reply, got).rfind("Total pages in NOW Queue: 0\n", 0), 0u) << path;
    }
  }
  for (int fd : held) close(fd);
  EXPECT_EQ(paged_.Stop(SIGTERM), 0);
}

}  // namespace
