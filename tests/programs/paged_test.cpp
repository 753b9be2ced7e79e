// The paged program as users run it: banner, start and end log lines,
// page.ini errors with their line numbers, the debug argument, shutdown
// on SIGINT and SIGTERM keeping the AT queue.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/bytes.h"
#include "platform/pipe.h"
#include "server/at_file.h"
#include "server/request.h"
#include "server/state.h"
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

  // Starts paged again in the same folder (after a stop or a kill) and
  // waits for its start line: the runs-th one in the log.
  void Restart(int runs) {
    ScopedEnv pipes("VIREO_PIPE_DIR", dir_.File("pipes"));
    ASSERT_TRUE(
        paged_.Start(BinPath("paged"), {}, dir_.Path(), {"VIREO_PIPE_DIR=" + dir_.File("pipes")}));
    ASSERT_TRUE(WaitUntil([&] {
      std::string log = Log();
      int started = 0;
      for (size_t at = log.find("started successfully"); at != std::string::npos;
           at = log.find("started successfully", at + 1)) {
        ++started;
      }
      return started >= runs;
    })) << Console();
  }

  // The entries of at.dat as paged would load them.
  std::vector<AtEntry> SavedAtEntries() const {
    std::unique_ptr<ServerState> loaded(CreateServerState());
    int n = LoadAtFile(*loaded, dir_.File("at.dat").c_str());
    return std::vector<AtEntry>(loaded->at.begin(), loaded->at.begin() + n);
  }

  // The full queue listing.
  std::string Listing() {
    PageRequest show{};
    show.version = 1;
    show.command = kCommandShowQueues;
    show.option = 1;
    return Call(show);
  }

  // Runs the page client against this server; returns its output.
  std::string RunPage(const std::vector<std::string> &args) {
    std::string out;
    EXPECT_EQ(RunProgram(BinPath("page"), args, dir_.Path(),
                         {"VIREO_PIPE_DIR=" + dir_.File("pipes")}, &out),
              0);
    return out;
  }

  ScratchDir dir_;
  Process paged_;
};

// A request record for a page.
PageRequest PageFor(const char *name, const char *message, int16_t timing = kTimingNow,
                    int16_t command = kCommandPage) {
  PageRequest r{};
  r.version = 1;
  r.command = command;
  r.timing = timing;
  std::strncpy(r.name, name, sizeof r.name - 1);
  std::strncpy(r.message, message, sizeof r.message - 1);
  r.messageLength = static_cast<int16_t>(std::strlen(r.message));
  return r;
}

const char kGoodIni[] =
    "PagerSystemsSection\n"
    "[Tap1]\n"
    "Port = \"COM1\" Baud = 2400\n"
    "NameSection\n"
    "[Bill]\n"
    "PageID = \"5551234\" PagerType = Alphanumeric SystemName = \"Tap1\"\n";

// Two people on a system whose port does not exist: every dispatch pass
// fails before it takes a page, so NOW pages stay queued, in order.
const char kNoModemIni[] =
    "PagerSystemsSection\n"
    "[Tap1]\n"
    "Port = \"/nonexistent/vireo-modem\" Baud = 2400\n"
    "NameSection\n"
    "[Bill]\n"
    "PageID = \"5551234\" PagerType = Alphanumeric SystemName = \"Tap1\"\n"
    "[Ann]\n"
    "PageID = \"5550000\" PagerType = Alphanumeric SystemName = \"Tap1\"\n";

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
  // A page due long ago goes into the NOW queue at start-up and waits
  // there for the modem; a stop meanwhile must neither hang nor lose it:
  // it is back in at.dat, name and message kept.
  dir_.Write("at.dat", AtRecord(96, "Bill", "overdue"));
  Start(kNoModemIni);
  EXPECT_EQ(paged_.Stop(SIGTERM, 8000), 0);
  const std::vector<AtEntry> kept = SavedAtEntries();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_STREQ(kept[0].name, "Bill");
  EXPECT_STREQ(kept[0].message, "overdue");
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
    // A request sent once debug output is on cannot race the switch.
    // (Without debug there is nothing to wait for, and nothing to race.)
    if (c.debug) {
      ASSERT_TRUE(WaitForPagedDebug(dir.Path())) << dir.Read("console.txt");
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

namespace {

// The recipient names of a listing's NOW part, in order.
std::vector<std::string> NowListed(const std::string &listing) {
  std::vector<std::string> names;
  size_t start = listing.find("  -------------------\n");
  size_t end = listing.find("  -------------------\n", start + 1);
  if (start == std::string::npos || end == std::string::npos) return names;
  std::istringstream in(listing.substr(start + 22, end - start - 22));
  std::string line;
  while (std::getline(in, line)) names.push_back(line.substr(2));
  return names;
}

TEST_F(PagedFixture, NowPagesSurviveAStopAndComeBackInOrder) {
  Start(kNoModemIni);
  const std::vector<std::string> order = {"Bill", "Ann", "5551234", "Ann"};
  for (size_t i = 0; i < order.size(); ++i) {
    const std::string message = "page " + std::to_string(i);
    ASSERT_EQ(Call(PageFor(order[i].c_str(), message.c_str())), "OK");
  }
  EXPECT_EQ(NowListed(Listing()), order);
  EXPECT_EQ(paged_.Stop(SIGTERM), 0);

  // Kept in at.dat as pages due at once, in queue order, with the timed
  // pages' record layout.
  std::vector<AtEntry> kept = SavedAtEntries();
  ASSERT_EQ(kept.size(), order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(kept[i].name, order[i]);
    EXPECT_EQ(kept[i].message, "page " + std::to_string(i));
  }
  EXPECT_STREQ(kept[1].pageId, "5550000");
  std::vector<std::string> messages = LogMessages();
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[messages.size() - 2], "Kept 4 pages of the NOW queue in the AT queue");
  EXPECT_EQ(messages.back(), "Page server ended successfully");

  // After the restart the AT task moves them back on its first pass.
  Restart(2);
  std::string listing;
  EXPECT_TRUE(WaitUntil([&] {
    listing = Listing();
    return listing.find("AT Queue is Empty") != std::string::npos;
  })) << listing;
  EXPECT_EQ(NowListed(listing), order);

  // A second stop keeps them again, still in order.
  EXPECT_EQ(paged_.Stop(SIGTERM), 0);
  kept = SavedAtEntries();
  ASSERT_EQ(kept.size(), order.size());
  for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(kept[i].name, order[i]);
}

TEST_F(PagedFixture, TimedPageAnsweredOkSurvivesAKillAndADeleteStaysDeleted) {
  Start(kNoModemIni);
  for (int i = 0; i < 5; ++i) {
    PageRequest timed = PageFor(i % 2 == 0 ? "Bill" : "Ann", ("timed " + std::to_string(i)).c_str(),
                                kTimingInMinutes);
    timed.minute = 600 + i;
    ASSERT_EQ(Call(timed), "OK");
  }
  PageRequest erase = PageFor("5550000", "", 0, kCommandDeleteAt);  // Ann's two
  ASSERT_EQ(Call(erase), "OK");
  PageRequest last = PageFor("Ann", "the last one", kTimingInMinutes);
  last.minute = 700;
  ASSERT_EQ(Call(last), "OK");
  // No orderly stop: whatever was answered OK must already be on disk.
  EXPECT_EQ(paged_.Stop(SIGKILL), 128 + SIGKILL);

  std::vector<std::string> saved;
  for (const AtEntry &e : SavedAtEntries()) saved.push_back(e.message);
  // The last page took the first slot the delete freed.
  EXPECT_EQ(saved, (std::vector<std::string>{"timed 0", "the last one", "timed 2", "timed 4"}));
  EXPECT_FALSE(dir_.Exists("at.dat.tmp"));

  Restart(2);
  std::string listing = Listing();
  EXPECT_NE(listing.find("  Total: 4\n"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("timed 1"), std::string::npos);
  EXPECT_EQ(paged_.Stop(SIGTERM), 0);
}

TEST_F(PagedFixture, DuePageFindingTheNowQueueFullWaitsInTheAtQueue) {
  // 40 pages due long ago: the first pass moves 39 into the NOW queue,
  // which is then full; the 40th waits in the AT queue, logged once.
  std::string atDat;
  for (int i = 0; i < 40; ++i) atDat += AtRecord(96, "Bill", "due " + std::to_string(i));
  dir_.Write("at.dat", atDat);
  Start(kNoModemIni);
  std::string listing;
  ASSERT_TRUE(WaitUntil([&] {
    listing = Listing();
    return listing.find("  -------------------\n  Total: 39\n") != std::string::npos;
  })) << listing;
  EXPECT_NE(listing.find("  ---------------------------------\n  Total: 1\n"), std::string::npos)
      << listing;
  ASSERT_TRUE(WaitUntil([&] { return Log().find("waits in the AT queue") != std::string::npos; }));
  EXPECT_EQ(paged_.Stop(SIGTERM), 0);
  int waits = 0;
  for (const std::string &m : LogMessages()) {
    waits += m == "Now queue is full: timed page for Bill waits in the AT queue";
  }
  EXPECT_EQ(waits, 1);
  // Nothing lost, nothing reordered: the 39 NOW pages are kept ahead of
  // the one that waited.
  std::vector<AtEntry> kept = SavedAtEntries();
  ASSERT_EQ(kept.size(), 40u);
  for (int i = 0; i < 40; ++i)
    EXPECT_EQ(kept[static_cast<size_t>(i)].message, "due " + std::to_string(i));
}

TEST_F(PagedFixture, LineFeedInARecipientWritesOneLogLine) {
  Start(kNoModemIni);
  PageRequest forged =
      PageFor("x\n12-13-26 10:00 Paged: Bill", "m", kTimingAtTime, kCommandPageAsGiven);
  forged.month = 12;
  forged.day = 25;
  forged.year = 30;
  forged.hour = 8;
  ASSERT_EQ(Call(forged), "OK");
  EXPECT_EQ(paged_.Stop(SIGTERM), 0);
  EXPECT_EQ(LogMessages(), (std::vector<std::string>{
                               "Page server started successfully",
                               "Queued: Will page x 12-13-26 10:00 Paged: Bill at 12-25-30 8:00",
                               "Page server ended successfully"}));
  // The page itself keeps the name as it came.
  std::vector<AtEntry> kept = SavedAtEntries();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_STREQ(kept[0].name, "x\n12-13-26 10:00 Paged: Bill");
}

TEST_F(PagedFixture, DateListedForAnInMinutesPageDeletesIt) {
  Start(kNoModemIni);
  RunPage({"-i", "90", "Bill", "in ninety minutes"});
  RunPage({"-a", "12-25-30", "08:00", "Bill", "stays"});
  const std::string listing = RunPage({"-s", "1"});
  // "  M-D-YY H:MM   Bill": the first AT line is the "in 90 minutes" page.
  size_t header = listing.find("  ---------------------------------\n");
  ASSERT_NE(header, std::string::npos) << listing;
  std::istringstream line(listing.substr(header + 36));
  std::string date;
  std::string time;
  line >> date >> time;
  int month = 0, day = 0, year = -1;
  ASSERT_EQ(std::sscanf(date.c_str(), "%d-%d-%d", &month, &day, &year), 3) << listing;
  EXPECT_GE(year, 0);
  EXPECT_LT(year, 100) << "the year as two digits";
  // page -d wants MM-DD-YY; the listing writes M-D-YY.
  char when[16];
  std::snprintf(when, sizeof when, "%02d-%02d-%02d", month, day, year);
  EXPECT_EQ(RunPage({"-d", when, time, "5551234"}).rfind("OK", 0), 0u);
  const std::string after = RunPage({"-s", "1"});
  EXPECT_EQ(after.find(date + " " + time), std::string::npos) << after;
  EXPECT_NE(after.find("  12-25-30 8:00   Bill\n"), std::string::npos) << after;
  EXPECT_EQ(paged_.Stop(SIGTERM), 0);
}

}  // namespace

namespace {

TEST_F(PagedFixture, KillsAtRandomMomentsLoseNoTimedPageAnsweredOk) {
  // Each cycle: a client sends timed pages back to back while paged is
  // killed with SIGKILL after a chosen number of them were answered; the
  // next start must load at.dat whole, with every page answered "OK" and
  // without the page deleted at the start of that cycle.
  std::mt19937 random(12);  // fixed seed: the same moments every run
  std::set<std::string> answered;
  std::string deleted;
  for (int cycle = 0; cycle < 5; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    if (cycle == 0) {
      Start(kNoModemIni);
    } else {
      Restart(cycle + 1);
      // What the last run answered is all there, the deleted page is not.
      std::set<std::string> saved;
      for (const AtEntry &e : SavedAtEntries()) saved.insert(e.pageId);
      for (const std::string &id : answered) EXPECT_EQ(saved.count(id), 1u) << id;
      if (!deleted.empty()) {
        EXPECT_EQ(saved.count(deleted), 0u) << deleted;
      }
      // Delete one page of the last cycle; it must stay deleted.
      deleted = "c" + std::to_string(cycle - 1) + "n0";
      ASSERT_EQ(Call(PageFor(deleted.c_str(), "", 0, kCommandDeleteAt)), "OK");
      answered.erase(deleted);
    }

    const int killAfter = std::uniform_int_distribution<int>(3, 30)(random);
    std::atomic<int> ok{0};
    std::mutex answeredLock;
    ScopedEnv pipes("VIREO_PIPE_DIR", dir_.File("pipes"));  // set before the thread runs
    std::thread client([&] {
      for (int n = 0;; ++n) {
        const std::string id = "c" + std::to_string(cycle) + "n" + std::to_string(n);
        PageRequest timed = PageFor(id.c_str(), "timed", kTimingInMinutes, kCommandPageAsGiven);
        timed.minute = 600;
        std::vector<uint8_t> record = EncodeRequest(timed);
        char reply[100];
        size_t got = 0;
        int rc = PipeCall("\\PIPE\\PAGED", record.data(), record.size(), reply, sizeof reply, &got,
                          2000);
        if (rc != 0 || std::string(reply, got) != "OK") return;  // paged is gone
        {
          std::lock_guard<std::mutex> hold(answeredLock);
          answered.insert(id);
        }
        ++ok;
      }
    });
    ASSERT_TRUE(WaitUntil([&] { return ok.load() >= killAfter; }));
    EXPECT_EQ(paged_.Stop(SIGKILL), 128 + SIGKILL);
    client.join();
  }
  Restart(6);
  std::set<std::string> saved;
  for (const AtEntry &e : SavedAtEntries()) saved.insert(e.pageId);
  for (const std::string &id : answered) EXPECT_EQ(saved.count(id), 1u) << id;
  EXPECT_EQ(saved.count(deleted), 0u);
  EXPECT_EQ(paged_.Stop(SIGTERM), 0);
}

}  // namespace
