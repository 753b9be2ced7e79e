// pipit as a program from build/bin/: its start-up and stop, raw SNPP
// dialogues against it with a recording pipe server standing in for
// paged (the request bytes of each SEND, paged refusing or absent, debug
// echo, many connections at once), and real SNPP clients (the Perl
// module Net::SNPP) paging through it into a live paged.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/pipe.h"
#include "server/request.h"
#include "tests/support/process.h"
#include "tests/support/recording_pipe.h"
#include "tests/support/scratch.h"

namespace {

// The exact first line pipit sends on each accepted connection; tests compare whole lines
// including the CR LF, so any change to the gateway's greeting must be matched here.
constexpr char kGreeting[] = "220 SNPP Gateway Ready (Vireo.Version 1.4 Rev. 1)\r\n";

// A raw SNPP peer over TCP.
class SnppPeer {
 public:
  // fd_ stays -1 until a connect succeeds, so a peer that never connected closes nothing.
  ~SnppPeer() {
    if (fd_ >= 0) close(fd_);
  }

  // Connects to 127.0.0.1:port, retrying while nothing listens yet.
  bool Connect(int port, int timeoutMs = 10000) {
    // Each attempt makes a fresh socket, since one whose connect failed is not reused; a failed
    // socket is closed at once so repeated attempts leak no descriptors. Only a successful attempt
    // stores its descriptor in fd_.
    return WaitUntil(
        [&] {
          // SOCK_CLOEXEC keeps this descriptor out of programs the tests start later, such as
          // pipit, paged or perl.
          int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
          sockaddr_in a{};
          a.sin_family = AF_INET;
          a.sin_port = htons(static_cast<uint16_t>(port));
          a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
          if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
            fd_ = s;
            return true;
          }
          close(s);
          return false;
        },
        timeoutMs);
  }

  void Send(const std::string &text) {
    // MSG_NOSIGNAL turns a write to a connection the gateway already closed into an error return
    // instead of SIGPIPE, which would end the whole test binary. The ASSERT leaves only Send, not
    // the calling test.
    ASSERT_EQ(send(fd_, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
  }

  // The next reply line with its CR LF; "" when none came in time or the
  // connection closed.
  std::string Line(int timeoutMs = 10000) {
    // The deadline is fixed once, so the total wait over several polls never exceeds timeoutMs.
    // Bytes after the first LF stay in buffered_, so two replies arriving in one recv are handed
    // out by two calls.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      size_t lf = buffered_.find('\n');
      if (lf != std::string::npos) {
        std::string line = buffered_.substr(0, lf + 1);
        buffered_.erase(0, lf + 1);
        return line;
      }
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      deadline - std::chrono::steady_clock::now())
                                      .count());
      // The remaining time is worked out again on each pass; a partial line already buffered is
      // kept for a later call when this gives up.
      if (left <= 0) return "";
      pollfd p{fd_, POLLIN, 0};
      // A poll timeout (0) and a poll error (-1) both end the wait with "".
      if (poll(&p, 1, left) <= 0) return "";
      char chunk[512];
      ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      // recv returning 0 means the gateway closed the connection; like an error it gives "".
      if (n <= 0) return "";
      buffered_.append(chunk, static_cast<size_t>(n));
    }
  }

  // Sends a line and returns the one reply line it gets.
  std::string Ask(const std::string &line) {
    // Exactly one reply line is read, even when the text sent holds several lines, as with a DATA
    // body ending in a lone dot.
    Send(line);
    return Line();
  }

  // True when the gateway closed the connection (and sent nothing more).
  bool ClosedByGateway(int timeoutMs = 10000) {
    // Anything still buffered means the gateway sent more, so this is not a clean close.
    if (!buffered_.empty()) return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    char c;
    // A zero-byte recv is an orderly shutdown; a byte that does arrive is consumed and gives
    // false.
    return recv(fd_, &c, 1, 0) == 0;
  }

 private:
  int fd_ = -1;
  std::string buffered_;
};

// Reads a 16-bit little-endian field: bytes 0x01 0x00 give 1. The uint8_t casts stop a byte such
// as 0xC8 from sign-extending into a negative value.
int Get16(const std::string &raw, size_t offset) {
  return static_cast<uint8_t>(raw[offset]) | (static_cast<uint8_t>(raw[offset + 1]) << 8);
}

// Every test runs pipit in its own folder with its own pipe directory and
// a free port named in SNPP.INI.
class PipitTest : public ::testing::Test {
 protected:
  // A failed FreeTcpPort stops SetUp through the ASSERT, and gtest then skips the test body. The
  // chosen port reaches pipit only through the TcpPort line of SNPP.INI in work_.
  void SetUp() override {
    port_ = FreeTcpPort();
    ASSERT_GT(port_, 0);
    work_.Write("SNPP.INI", "; the gateway's port\nTcpPort = " + std::to_string(port_) + "\n");
  }

  void StartPipit(const std::vector<std::string> &args = {}) {
    // pipit runs with work_ as its folder, which is why SNPP.INI, console.txt and log.txt are all
    // read from there.
    ASSERT_TRUE(pipit_.Start(BinPath("pipit"), args, work_.Path(), Env()));
  }

  // Programs started by the test get the pipe folder through this list, and TZ=UTC fixes the time
  // zone they use.
  std::vector<std::string> Env() const { return {"VIREO_PIPE_DIR=" + pipes_.Path(), "TZ=UTC"}; }

  std::string Console() const { return work_.Read("console.txt"); }
  std::string Log() const { return work_.Read("log.txt"); }

  // Pages one ID with the raw dialogue; returns SEND's reply.
  std::string PageOnce(SnppPeer &peer, const std::string &id, const std::string &message) {
    // EXPECT rather than ASSERT, so a refused PAGE or MESS still lets SEND run and its reply is
    // returned.
    EXPECT_EQ(peer.Ask("PAGE " + id + "\r\n"), "250 Pager ID Accepted\r\n");
    EXPECT_EQ(peer.Ask("MESS " + message + "\r\n"), "250 Message OK\r\n");
    return peer.Ask("SEND\r\n");
  }

  // Members are built in declaration order, so pipes_ exists before pipeDir_ reads its path. They
  // are destroyed in reverse order, so pipit_ goes first, before the folders it works in.
  ScratchDir work_;
  ScratchDir pipes_;
  // Sets the same variable in this process for the fixture's lifetime.
  ScopedEnv pipeDir_{"VIREO_PIPE_DIR", pipes_.Path()};
  int port_ = 0;
  Process pipit_;
};

// Each row runs pipit to its end in a fresh folder rather than work_, so SetUp's SNPP.INI plays no
// part. A bad SNPP.INI exits with 0; a port already in use exits with 3 after the start-up line.
TEST_F(PipitTest, StartUpFailuresEndWithTheirStatus) {
  const std::string banner =
      "Vireo.  Version 1.6 Rev. 1\n"
      "Simple network paging protocol(SNPP) Server.  Version 1.1 Rev. 1\n"
      "For use with OS/2 Pager Server(paged.exe).\n";
  // A port someone else holds.
  int busy = socket(AF_INET, SOCK_STREAM, 0);
  // sin_port is zero from the value-initialisation, so bind lets the kernel choose a free port;
  // getsockname reads it back and listen keeps it held.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  ASSERT_EQ(listen(busy, 1), 0);
  socklen_t length = sizeof a;
  getsockname(busy, reinterpret_cast<sockaddr *>(&a), &length);
  const int busyPort = ntohs(a.sin_port);

  const struct {
    const char *what;
    std::string ini;  // "" = no SNPP.INI
    int status;
    const char *console;  // expected after the banner
    const char *error;    // expected in standard error
  } rows[] = {
      {"no SNPP.INI", "", 0, "PIPIT: Error reading SNPP.INI\n", ""},
      {"a password in clear", "TcpPort = 1\nSnppUser = bill secret\n", 0,
       "PIPIT: Error reading SNPP.INI\n", "SNPP.INI line 2: the password hash"},
      {"the port is taken", "TcpPort = " + std::to_string(busyPort) + "\n", 3,
       "PIPIT: Server started successfully\n", "Bind(): "},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    ScratchDir dir;
    if (!row.ini.empty()) dir.Write("SNPP.INI", row.ini);
    std::string out, err;
    EXPECT_EQ(RunProgram(BinPath("pipit"), {}, dir.Path(), Env(), &out, &err), row.status);
    EXPECT_EQ(out.substr(0, banner.size()), banner);
    EXPECT_NE(out.find(row.console), std::string::npos) << out;
    EXPECT_NE(err.find(row.error), std::string::npos) << err;
    // The same console line must also reach log.txt in that run's folder.
    EXPECT_NE(dir.Read("log.txt").find(row.console), std::string::npos);
    // The clear-text password from the second row must never be echoed to standard error.
    EXPECT_EQ(err.find("secret"), std::string::npos);
  }
  close(busy);
}

TEST_F(PipitTest, EachSendBecomesOneRequestPerIdOnThePipe) {
  RecordingPipeServer paged;
  ASSERT_EQ(paged.Start("OK", 4), 0);
  StartPipit();
  SnppPeer peer;
  ASSERT_TRUE(peer.Connect(port_));
  EXPECT_EQ(peer.Line(), kGreeting);
  // One PAGE naming two IDs, the second quoted because it holds a space, yields two requests on
  // the pipe.
  EXPECT_EQ(peer.Ask("PAGE 5551212 'Bill Smith'\r\n"), "250 Pager ID Accepted\r\n");
  EXPECT_EQ(peer.Ask("DATA\r\n"), "354 Begin Input; End with <CRLF>'.'<CRLF>\r\n");
  EXPECT_EQ(peer.Ask("Line 1\r\n..dot\r\n.\r\n"), "250 DATA Accepted\r\n");
  EXPECT_EQ(peer.Ask("SEND\r\n"), "250 Message Sent OK\r\n");

  const std::vector<std::string> requests = paged.Requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string message = "Line 1 \n.dot";
  const char *ids[] = {"5551212", "Bill Smith"};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(ids[i]);
    const std::string &raw = requests[i];
    // Each request is the fixed header, the message, and one terminating NUL with nothing after
    // it: kRequestHeadSize + 12 + 1 here.
    ASSERT_EQ(raw.size(), kRequestHeadSize + message.size() + 1);
    EXPECT_EQ(Get16(raw, kOffVersion), 1);
    EXPECT_EQ(Get16(raw, kOffCommand), kCommandPage);
    EXPECT_EQ(Get16(raw, kOffTiming), kTimingNow);
    EXPECT_EQ(Get16(raw, kOffMessageLength), static_cast<int>(message.size()));
    // Reads the name field up to its first NUL.
    EXPECT_EQ(std::string(raw.c_str() + kOffName), ids[i]);
    EXPECT_EQ(raw.substr(kOffMessage), message + '\0');
  }

  // paged refuses: 554, and the ID stays for another SEND.
  paged.SetReply("ERR: Invalid name or Now queue is full");
  // The refused request still reaches the recording server.
  EXPECT_EQ(PageOnce(peer, "7", "m"), "554 Message Failed\r\n");
  paged.SetReply("OK");
  EXPECT_EQ(peer.Ask("SEND\r\n"), "250 Message Sent OK\r\n");
  // Four requests in all: the two for the first SEND, the refused one for 7, and the accepted
  // retry for 7.
  EXPECT_EQ(paged.Requests().size(), 4u);

  // paged is gone: each ID is tried three times, then 554.
  paged.Stop();
  EXPECT_EQ(PageOnce(peer, "8", "m"), "554 Message Failed\r\n");
  EXPECT_EQ(peer.Ask("QUIT\r\n"), "221 OK, Goodbye\r\n");
  EXPECT_TRUE(peer.ClosedByGateway());

  // The log is written while pipit runs, so the test waits for the close line before reading it.
  EXPECT_TRUE(
      WaitUntil([&] { return Log().find("PIPIT: Connection Closed\n") != std::string::npos; }));
  const std::string log = Log();
  for (const char *line :
       {"PIPIT: Server started successfully\n", "PIPIT: Connection Accepted\n",
        "PIPIT: Queued page for: 5551212\n", "PIPIT: Queued page for: Bill Smith\n",
        "PIPIT: Error queuing page for: 7\n", "PIPIT: Queued page for: 7\n",
        "PIPIT: Error queuing page for: 8\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  // The console shows the same event lines.
  EXPECT_NE(Console().find("PIPIT: Queued page for: Bill Smith\n"), std::string::npos);
  // Stop returns pipit's exit status, which must be 0 after SIGTERM.
  EXPECT_EQ(pipit_.Stop(SIGTERM), 0);
}

TEST_F(PipitTest, ASignalEndsTheGatewayWithConnectionsOpen) {
  StartPipit();
  SnppPeer peer;
  ASSERT_TRUE(peer.Connect(port_));
  EXPECT_EQ(peer.Line(), kGreeting);
  // SIGINT arrives while the peer's connection is still open; the gateway must close it and still
  // end with status 0.
  EXPECT_EQ(pipit_.Stop(SIGINT), 0);
  EXPECT_TRUE(peer.ClosedByGateway());
  const std::string log = Log();
  EXPECT_NE(log.find("PIPIT: Server ended successfully\n"), std::string::npos) << log;
  EXPECT_NE(Console().find("PIPIT: Server ended successfully\n"), std::string::npos);
}

TEST_F(PipitTest, DebugModeEchoesLinesButNoPassword) {
  // openssl passwd -6 -salt debugtest secret
  const std::string hash =
      "$6$debugtest$22XvHnOwYsy/"
      "TgTRhFcXiYtTjudRunJONvquRPoLHdBiB.E2ilRqRPDNj20n1EQg4pO632ag4xkC24j6Sp1gb/";
  work_.Write("SNPP.INI",
              "TcpPort = " + std::to_string(port_) + "\nSnppUser = bill " + hash + "\n");
  // Started with the xdebug1 argument; SnppUser in SNPP.INI makes PAGE refuse until LOGI succeeds.
  StartPipit({"xdebug1"});
  SnppPeer peer;
  ASSERT_TRUE(peer.Connect(port_));
  EXPECT_EQ(peer.Line(), kGreeting);
  EXPECT_EQ(peer.Ask("PAGE 1\r\n"), "550 Error, Login Required\r\n");
  EXPECT_EQ(peer.Ask("LOGI bill secret\r\n"), "250 Login Accepted\r\n");
  EXPECT_EQ(peer.Ask("PAGE 1\r\n"), "250 Pager ID Accepted\r\n");
  EXPECT_EQ(peer.Ask("QUIT\r\n"), "221 OK, Goodbye\r\n");
  EXPECT_TRUE(WaitUntil([&] { return Log().find("Connection Closed") != std::string::npos; }));
  const std::string console = Console();
  // Each echoed line is written as received, CR LF included, followed by the console's own line
  // feed; the password word of LOGI is masked.
  EXPECT_NE(console.find("in: PAGE 1\r\n\n"), std::string::npos) << console;
  EXPECT_NE(console.find("in: LOGI bill *****\r\n\n"), std::string::npos) << console;
  EXPECT_EQ(console.find("secret"), std::string::npos);
  EXPECT_EQ(Log().find("secret"), std::string::npos);
  EXPECT_EQ(Log().find("in: "), std::string::npos);  // the echo goes to the console only
}

// Many clients page at once, each on its own connection, while more sit
// idle: every page arrives once and every idle connection still answers.
TEST_F(PipitTest, ConcurrentConnectionsEachGetTheirOwnSession) {
  RecordingPipeServer paged;
  ASSERT_EQ(paged.Start("OK", 10), 0);
  StartPipit();
  // All 200 idle connections are opened and greeted before paging starts, so they stay open the
  // whole time the pages are sent.
  constexpr int kIdle = 200;
  constexpr int kPaging = 20;
  std::vector<std::unique_ptr<SnppPeer>> idle;
  for (int i = 0; i < kIdle; ++i) {
    idle.push_back(std::make_unique<SnppPeer>());
    ASSERT_TRUE(idle.back()->Connect(port_));
  }
  for (auto &peer : idle) ASSERT_EQ(peer->Line(), kGreeting);

  std::atomic<int> sent{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kPaging; ++c) {
    // c is captured by value; IDs c*10+k stay unique below 200, for example c=3, k=2 gives 32.
    // Failures inside a thread only skip the count, and the check on sent catches them.
    clients.emplace_back([&, c] {
      SnppPeer peer;
      if (!peer.Connect(port_) || peer.Line() != kGreeting) return;
      for (int k = 0; k < 3; ++k) {
        const std::string id = std::to_string(c * 10 + k);
        if (peer.Ask("PAGE " + id + "\r\n") == "250 Pager ID Accepted\r\n" &&
            peer.Ask("MESS from " + id + "\r\n") == "250 Message OK\r\n" &&
            peer.Ask("SEND\r\n") == "250 Message Sent OK\r\n") {
          ++sent;
        }
      }
      peer.Ask("QUIT\r\n");
    });
  }
  for (std::thread &t : clients) t.join();
  EXPECT_EQ(sent.load(), kPaging * 3);

  const std::vector<std::string> requests = paged.Requests();
  ASSERT_EQ(requests.size(), static_cast<size_t>(kPaging * 3));
  std::vector<bool> seen(kPaging * 10, false);
  for (const std::string &raw : requests) {
    const std::string id = raw.c_str() + kOffName;
    // MESS text gains " \n" and a NUL: "MESS from 32" arrives as "from 32 \n" then NUL.
    EXPECT_EQ(raw.substr(kOffMessage), "from " + id + " \n" + '\0');
    const int n = std::stoi(id);
    ASSERT_GE(n, 0);
    ASSERT_LT(n, kPaging * 10);
    // seen has one slot per possible ID, so a page delivered twice is reported.
    EXPECT_FALSE(seen[static_cast<size_t>(n)]) << id;
    seen[static_cast<size_t>(n)] = true;
  }
  // Every idle session must still answer after the paging load.
  for (auto &peer : idle) EXPECT_EQ(peer->Ask("RESE\r\n"), "250 RESET OK\r\n");
  EXPECT_EQ(pipit_.Stop(SIGTERM), 0);
}

// ---- Real SNPP clients --------------------------------------------------------

// A page.ini with one person, so paged queues pages for Bill.
constexpr char kPageIni[] =
    "PagerSystemsSection\n"
    "[Tap1]\nPort = \"/dev/null\" SystemType = Tap MaxMessageLength = 230\n"
    "NameSection\n"
    "[Bill]\nPageID = \"5551234\" PagerType = Alphanumeric SystemName = \"Tap1\"\n";

// Pages Bill with MESS, with DATA (a dot-stuffed line), with a HOLD two
// hours ahead, and with a service level and an alert option, as
// Net::SNPP sends them; logs in first when a password is given.
constexpr char kNetSnppScript[] = R"perl(
use strict;
use Net::SNPP;
my ($port, $user, $password) = @ARGV;
my $s = Net::SNPP->new('127.0.0.1', Port => $port, Timeout => 10) or die "connect failed\n";
if (defined $password) { $s->login($user, $password) or die 'LOGI: ' . $s->message; }
$s->send(Pager => 'Bill', Message => 'By MESS') or die 'MESS: ' . $s->message;
$s->pager_id('Bill') or die 'PAGE: ' . $s->message;
$s->data("By DATA\n.dotted line\n") or die 'DATA: ' . $s->message;
$s->_SEND() or die 'SEND: ' . $s->message;
$s->send(Pager => 'Bill', Message => 'Later', Hold => time() + 7200) or die 'HOLD: ' . $s->message;
$s->send(Pager => 'Bill', Message => 'Levels', ServiceLevel => 5, Alert => 1) or die 'LEVE: ' . $s->message;
$s->quit;
print "paged ok\n";
)perl";

class NetSnppTest : public PipitTest {
 protected:
  // paged runs in debug mode in its own folder with the same Env, so it uses the pipe folder pipit
  // writes to. The test waits for its debug start before going on.
  void SetUp() override {
    PipitTest::SetUp();
    std::string out;
    ASSERT_EQ(RunProgram("/usr/bin/perl", {"-MNet::SNPP", "-e", "1"}, work_.Path(), {}, &out), 0)
        << "Net::SNPP is missing: run scripts/setup (Debian package libnet-snpp-perl)";
    pagedDir_.Write("page.ini", kPageIni);
    ASSERT_TRUE(paged_.Start(BinPath("paged"), {"debug"}, pagedDir_.Path(), Env()));
    ASSERT_TRUE(WaitForPagedDebug(pagedDir_.Path())) << pagedDir_.Read("console.txt");
    work_.Write("netsnpp.pl", kNetSnppScript);
  }

  // Arguments after the port are the optional user and password. Standard error is appended to
  // out, so the script's die messages can be checked; a die gives a nonzero status.
  int RunClient(const std::vector<std::string> &extra, std::string *out) {
    std::vector<std::string> args = {"netsnpp.pl", std::to_string(port_)};
    args.insert(args.end(), extra.begin(), extra.end());
    std::string err;
    int status = RunProgram("/usr/bin/perl", args, work_.Path(), {}, out, &err, 30000);
    *out += err;
    return status;
  }

  // The queue listing of the live paged.
  std::string Queues() {
    // "page -s 1" against the live paged; its output is returned even if the program fails.
    std::string out;
    RunProgram(BinPath("page"), {"-s", "1"}, work_.Path(), Env(), &out);
    return out;
  }

  ScratchDir pagedDir_;
  Process paged_;
};

size_t Count(const std::string &text, const std::string &what) {
  size_t n = 0;
  // The search restarts one character past each match, so overlapping matches count: "aa" in "aaa"
  // gives 2.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(NetSnppTest, PagesThroughPipitIntoPaged) {
  StartPipit();
  // The probe connection is kept open for the test; it only proves pipit listens before the client
  // runs.
  SnppPeer probe;  // pipit is listening once this connects
  ASSERT_TRUE(probe.Connect(port_));
  std::string out;
  ASSERT_EQ(RunClient({}, &out), 0) << out;
  EXPECT_EQ(out, "paged ok\n");

  const std::string queues = Queues();
  // The MESS, DATA and levels pages wait in the NOW queue; only the HOLD page goes to the AT
  // queue.
  EXPECT_NE(queues.find("Total: 3"), std::string::npos) << queues;  // NOW: MESS, DATA, levels
  const size_t at = queues.find("AT Queue List");
  ASSERT_NE(at, std::string::npos) << queues;
  // Searching from "AT Queue List" counts only lines under that heading.
  EXPECT_EQ(Count(queues.substr(at), "   Bill\n"), 1u) << queues;  // the held page
  // paged's debug echo shows each message as it arrived.
  const std::string pagedConsole = pagedDir_.Read("console.txt");
  EXPECT_NE(pagedConsole.find("Bill:By MESS \n"), std::string::npos) << pagedConsole;
  EXPECT_NE(pagedConsole.find("Bill:By DATA \n.dotted line\n"), std::string::npos) << pagedConsole;
  EXPECT_EQ(Count(Log(), "PIPIT: Queued page for: Bill\n"), 4u);
  EXPECT_EQ(pipit_.Stop(SIGTERM), 0);
  EXPECT_EQ(paged_.Stop(SIGTERM), 0);
}

TEST_F(NetSnppTest, LogsInWhenTheGatewayListsUsers) {
  // openssl passwd -6 -salt netsnpptest s3cret
  const std::string hash =
      "$6$netsnpptest$B.Ws1kdDKmgrg93l7Yfze9i50m/g3wOos1/bHI7530xJagmxQdpfKHj/"
      "nZLsDd2PsLi25DZu1EKI.6.C8Qvaq0";
  work_.Write("SNPP.INI",
              "TcpPort = " + std::to_string(port_) + "\nSnppUser = bill " + hash + "\n");
  StartPipit();
  SnppPeer probe;
  ASSERT_TRUE(probe.Connect(port_));
  std::string out;
  // The wrong password makes the script die at LOGI, before any page, and the run with no login
  // dies at its first send. So all four queued pages come from the last run.
  EXPECT_NE(RunClient({"bill", "wrong"}, &out), 0);
  EXPECT_NE(out.find("LOGI: Error, Invalid Login"), std::string::npos) << out;
  EXPECT_NE(RunClient({}, &out), 0);
  EXPECT_NE(out.find("MESS: Error, Login Required"), std::string::npos) << out;
  ASSERT_EQ(RunClient({"bill", "s3cret"}, &out), 0) << out;
  EXPECT_EQ(Count(Log(), "PIPIT: Queued page for: Bill\n"), 4u);
  EXPECT_EQ(pipit_.Stop(SIGTERM), 0);
}

}  // namespace
