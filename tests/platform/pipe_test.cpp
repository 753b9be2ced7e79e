// Tests of the named-pipe layer: path parsing, the local SOCK_SEQPACKET
// form and the remote TCP form, instances, time-outs and the socket file.
// Every test has its own pipe directory; servers are in-process threads
// that each test stops and joins.
#include "platform/pipe.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace {

constexpr int kLongMs = 10000;  // a call that must succeed

// A pipe server run by `instances` threads on one listener, as paged runs
// its NamePipesTask instances.  Each request gets reply(request); while
// held, every handler waits until Release.
class TestServer {
 public:
  using Handler = std::function<std::string(const std::string &)>;

  ~TestServer() { Stop(); }

  int Start(const char *name, int instances, Handler handler, size_t readCapacity = 17000) {
    handler_ = std::move(handler);
    readCapacity_ = readCapacity;
    int rc = listener.Open(name);
    if (rc != 0) return rc;
    for (int i = 0; i < instances; ++i) threads_.emplace_back([this] { Instance(); });
    return 0;
  }

  void Stop() {
    Release();
    listener.Shutdown();
    for (auto &t : threads_) t.join();
    threads_.clear();
  }

  void Hold() {
    std::lock_guard<std::mutex> hold(mutex_);
    held_ = true;
  }
  void Release() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      held_ = false;
    }
    changed_.notify_all();
  }
  int Waiting() {
    std::lock_guard<std::mutex> hold(mutex_);
    return waiting_;
  }

  PipeListener listener;
  std::atomic<int> handled{0};  // requests answered

 private:
  void Instance() {
    PipeConnection conn;
    std::vector<char> buffer(readCapacity_);
    while (listener.Accept(&conn) == 0) {
      for (;;) {
        size_t got = 0;
        int rc = conn.Read(buffer.data(), buffer.size(), &got);
        if (got == 0) break;
        (void)rc;  // 234 still hands over the bytes read, as paged uses them
        {
          std::unique_lock<std::mutex> hold(mutex_);
          ++waiting_;
          changed_.wait(hold, [this] { return !held_; });
          --waiting_;
        }
        std::string reply = handler_(std::string(buffer.data(), got));
        ++handled;
        conn.Write(reply.data(), reply.size());
      }
      conn.Disconnect();
    }
  }

  Handler handler_;
  size_t readCapacity_ = 0;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  int waiting_ = 0;
};

std::string Echo(const std::string &request) {
  return "re:" + request;
}

// Each test gets a pipe directory of its own and no network share.
class PipeTestBase : public ::testing::Test {
 protected:
  ScratchDir scratch_;
  ScopedEnv dir_{"VIREO_PIPE_DIR", scratch_.Path()};
  ScopedEnv share_{"VIREO_PIPE_SHARE", ""};
};

// One PipeCall; returns the reply text and stores the result in *rc.
std::string Call(const std::string &path, const std::string &request, size_t capacity,
                 int timeoutMs, int *rc) {
  std::vector<char> reply(capacity + 1, '\0');
  size_t length = 12345;
  *rc = PipeCall(path.c_str(), request.data(), request.size(), reply.data(), capacity, &length,
                 timeoutMs);
  return std::string(reply.data(), length);
}

// ---- Paths -------------------------------------------------------------------

TEST(PipePath, ParsesLocalAndRemoteForms) {
  struct Row {
    const char *path;
    bool remote;
    const char *name;
    const char *host;
    uint16_t port;
  } rows[] = {
      {"\\PIPE\\PAGED", false, "PAGED", "", 0},
      {"\\pipe\\Paged", false, "PAGED", "", 0},
      {"\\\\server\\PIPE\\PAGED", true, "PAGED", "server", 7170},
      {"\\\\server:7200\\pipe\\ringlog", true, "RINGLOG", "server", 7200},
      {"\\\\127.0.0.1:1\\PIPE\\PAGED", true, "PAGED", "127.0.0.1", 1},
      {"\\\\[::1]:7171\\PIPE\\PAGED", true, "PAGED", "::1", 7171},
      {"\\\\[fe80::1]\\PIPE\\PAGED", true, "PAGED", "fe80::1", 7170},
      {"\\\\::1\\PIPE\\PAGED", true, "PAGED", "::1", 7170},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.path);
    PipeAddress a;
    ASSERT_EQ(0, ParsePipePath(row.path, &a));
    EXPECT_EQ(row.remote, a.remote);
    EXPECT_STREQ(row.name, a.name);
    EXPECT_STREQ(row.host, a.host);
    if (row.remote) {
      EXPECT_EQ(row.port, a.port);
    }
  }
}

TEST(PipePath, RefusesMalformedPathsAndUnsafeNames) {
  std::string longName = "\\PIPE\\" + std::string(64, 'A');
  std::string longHost = "\\\\" + std::string(256, 'h') + "\\PIPE\\PAGED";
  const char *rows[] = {
      "",
      "PIPE\\PAGED",
      "\\PIPE\\",
      "\\PIPES\\PAGED",
      "\\PIPE\\..",
      "\\PIPE\\.",
      "\\PIPE\\../etc/passwd",
      "\\PIPE\\a/b",
      longName.c_str(),
      "\\\\\\PIPE\\PAGED",         // empty server
      "\\\\server",                // nothing after the server
      "\\\\server\\PAGED",         // no PIPE
      "\\\\server:\\PIPE\\PAGED",  // empty port
      "\\\\server:0\\PIPE\\PAGED",
      "\\\\server:65536\\PIPE\\PAGED",
      "\\\\server:12a\\PIPE\\PAGED",
      "\\\\server:-1\\PIPE\\PAGED",
      "\\\\[::1\\PIPE\\PAGED",
      "\\\\[::1]x\\PIPE\\PAGED",
      "\\\\ser ver\\PIPE\\PAGED",
      longHost.c_str(),
  };
  for (const char *path : rows) {
    SCOPED_TRACE(path);
    PipeAddress a;
    EXPECT_EQ(EINVAL, ParsePipePath(path, &a));
    EXPECT_FALSE(a.remote);
    EXPECT_STREQ("", a.name);
  }
  PipeAddress a;
  EXPECT_EQ(EINVAL, ParsePipePath(nullptr, &a));
}

TEST(PipePath, DirectoryComesFromEnvironmentOrDefault) {
  char dir[64];
  {
    ScopedEnv env("VIREO_PIPE_DIR", "/somewhere/pipes");
    EXPECT_EQ(0, PipeDirectory(dir, sizeof dir));
    EXPECT_STREQ("/somewhere/pipes", dir);
    char small[8];
    EXPECT_EQ(1, PipeDirectory(small, sizeof small));
    EXPECT_STREQ("/somewh", small);
  }
  ScopedEnv empty("VIREO_PIPE_DIR", "");
  EXPECT_EQ(0, PipeDirectory(dir, sizeof dir));
  EXPECT_STREQ("/tmp/vireo-pipe", dir);
}

// ---- Local form, one thread -----------------------------------------------------
// A client connects (into the listener's gate) before anyone accepts, so
// these tests drive both ends from one thread.

using PipeLocal = PipeTestBase;

TEST_F(PipeLocal, KeepsMessageBoundariesBothWays) {
  PipeListener listener;
  ASSERT_EQ(0, listener.Open("paged"));
  PipeClient client;
  ASSERT_EQ(0, client.Open("\\PIPE\\PAGED", kLongMs));
  size_t written = 0;
  ASSERT_EQ(0, client.Write("first", 5, &written));
  EXPECT_EQ(5u, written);
  ASSERT_EQ(0, client.Write("second", 6, &written));

  PipeConnection conn;
  ASSERT_EQ(0, listener.Accept(&conn));
  char buffer[100];
  size_t got = 0;
  ASSERT_EQ(0, conn.Read(buffer, sizeof buffer, &got));
  EXPECT_EQ("first", std::string(buffer, got));
  ASSERT_EQ(0, conn.Read(buffer, sizeof buffer, &got));
  EXPECT_EQ("second", std::string(buffer, got));

  ASSERT_EQ(0, conn.Write("one", 3));
  ASSERT_EQ(0, conn.Write("two!", 4));
  ASSERT_EQ(0, client.Read(buffer, sizeof buffer, &got, kLongMs));
  EXPECT_EQ("one", std::string(buffer, got));
  ASSERT_EQ(0, client.Read(buffer, sizeof buffer, &got, kLongMs));
  EXPECT_EQ("two!", std::string(buffer, got));

  // The client closing is a read of zero bytes: the instance is free.
  client.Close();
  EXPECT_EQ(kPipeBroken, conn.Read(buffer, sizeof buffer, &got));
  EXPECT_EQ(0u, got);
}

TEST_F(PipeLocal, LongMessageFillsBufferAndDropsTheRest) {
  PipeListener listener;
  ASSERT_EQ(0, listener.Open("PAGED"));
  PipeClient client;
  ASSERT_EQ(0, client.Open("\\PIPE\\PAGED", kLongMs));
  size_t written = 0;
  ASSERT_EQ(0, client.Write("0123456789", 10, &written));
  ASSERT_EQ(0, client.Write("next", 4, &written));

  PipeConnection conn;
  ASSERT_EQ(0, listener.Accept(&conn));
  char buffer[16] = {};
  size_t got = 0;
  EXPECT_EQ(kPipeMoreData, conn.Read(buffer, 4, &got));
  EXPECT_EQ("0123", std::string(buffer, got));
  // The rest of that message is gone; the next message is whole.
  EXPECT_EQ(0, conn.Read(buffer, sizeof buffer, &got));
  EXPECT_EQ("next", std::string(buffer, got));

  ASSERT_EQ(0, conn.Write("a long reply", 12));
  EXPECT_EQ(kPipeMoreData, client.Read(buffer, 6, &got, kLongMs));
  EXPECT_EQ("a long", std::string(buffer, got));
}

TEST_F(PipeLocal, ClientThatNeverReadsCannotHoldAnInstance) {
  PipeListener listener;
  ASSERT_EQ(0, listener.Open("PAGED"));
  listener.SetWriteTimeout(100);
  PipeClient client;
  ASSERT_EQ(0, client.Open("\\PIPE\\PAGED", kLongMs));
  size_t written = 0;
  ASSERT_EQ(0, client.Write("request", 7, &written));
  PipeConnection conn;
  ASSERT_EQ(0, listener.Accept(&conn));
  char buffer[16];
  size_t got = 0;
  ASSERT_EQ(0, conn.Read(buffer, sizeof buffer, &got));

  // Replies pile up in the socket until it is full; then a write gives up
  // after the time-out and the connection is closed.
  std::string reply(10000, 'r');
  int rc = 0;
  for (int i = 0; i < 10000 && rc == 0; ++i) rc = conn.Write(reply.data(), reply.size());
  EXPECT_EQ(kPipeTimeout, rc);
  EXPECT_FALSE(conn.IsOpen());
}

TEST_F(PipeLocal, RequestOfClientThatGaveUpIsNotCarriedOut) {
  PipeListener listener;
  ASSERT_EQ(0, listener.Open("PAGED"));
  int rc = 0;
  Call("\\PIPE\\PAGED", "stale request", 100, 50, &rc);
  ASSERT_EQ(kPipeTimeout, rc);  // the caller reports the page as not sent
  PipeClient live;
  ASSERT_EQ(0, live.Open("\\PIPE\\PAGED", kLongMs));
  size_t n = 0;
  ASSERT_EQ(0, live.Write("live request", 12, &n));

  // An instance becomes free: the abandoned connection yields nothing,
  // the next one is served as usual.
  PipeConnection conn;
  char buffer[32];
  ASSERT_EQ(0, listener.Accept(&conn));
  EXPECT_EQ(kPipeBroken, conn.Read(buffer, sizeof buffer, &n));
  EXPECT_EQ(0u, n);
  EXPECT_FALSE(conn.IsOpen());
  ASSERT_EQ(0, listener.Accept(&conn));
  ASSERT_EQ(0, conn.Read(buffer, sizeof buffer, &n));
  EXPECT_EQ("live request", std::string(buffer, n));
}

TEST_F(PipeLocal, FullBacklogIsBusy) {
  PipeListener listener;
  ASSERT_EQ(0, listener.Open("PAGED"));
  // Nobody accepts: clients queue until the backlog is full; the next one
  // waits out its time-out for a free place and gets 231.
  std::vector<PipeClient> waiting(200);
  int rc = 0;
  size_t queued = 0;
  for (; queued < waiting.size(); ++queued) {
    rc = waiting[queued].Open("\\PIPE\\PAGED", 50);
    if (rc != 0) break;
  }
  EXPECT_EQ(kPipeBusy, rc);
  EXPECT_GE(queued, 10u);  // clients beyond the ten instances do wait
  char reply[8];
  size_t n = 0;
  EXPECT_EQ(kPipeBusy, PipeCall("\\PIPE\\PAGED", "x", 1, reply, sizeof reply, &n, 0));
}

TEST_F(PipeLocal, MissingPipeIsNotFound) {
  char reply[8];
  size_t n = 0;
  // No socket file.
  EXPECT_EQ(kPipeNotFound, PipeCall("\\PIPE\\PAGED", "x", 1, reply, sizeof reply, &n, 100));
  PipeClient client;
  EXPECT_EQ(kPipeNotFound, client.Open("\\PIPE\\PAGED", 100));
  // A socket file that nobody listens on.
  {
    PipeListener listener;
    ASSERT_EQ(0, listener.Open("GONE"));
    ASSERT_EQ(0, link(scratch_.File("GONE").c_str(), scratch_.File("DEAD").c_str()));
  }
  ASSERT_TRUE(scratch_.Exists("DEAD"));
  EXPECT_EQ(kPipeNotFound, PipeCall("\\PIPE\\DEAD", "x", 1, reply, sizeof reply, &n, 100));
  // No pipe directory at all.
  ScopedEnv nowhere("VIREO_PIPE_DIR", scratch_.File("no/such/dir"));
  EXPECT_EQ(kPipeNotFound, PipeCall("\\PIPE\\PAGED", "x", 1, reply, sizeof reply, &n, 100));
  EXPECT_EQ(EINVAL, PipeCall("PAGED", "x", 1, reply, sizeof reply, &n, 100));
  EXPECT_EQ(EBADF, client.Write("x", 1, &n));
}

// Leaves a socket file at path with no server behind it, as a crashed
// server leaves it.
void MakeStaleSocket(const std::string &path) {
  int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr));
  close(fd);
}

TEST_F(PipeLocal, StaleSocketIsReplacedAndOpenForEveryone) {
  MakeStaleSocket(scratch_.File("PAGED"));
  PipeListener listener;
  ASSERT_EQ(0, listener.Open("Paged"));
  struct stat st;
  ASSERT_EQ(0, stat(scratch_.File("PAGED").c_str(), &st));
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(0666u, st.st_mode & 0777);

  PipeClient client;
  ASSERT_EQ(0, client.Open("\\pipe\\paged", kLongMs));
  size_t written = 0;
  ASSERT_EQ(0, client.Write("x", 1, &written));  // an instance takes clients with a request
  PipeConnection conn;
  EXPECT_EQ(0, listener.Accept(&conn));

  listener.Shutdown();
  EXPECT_FALSE(scratch_.Exists("PAGED"));
  EXPECT_EQ(kPipeBroken, listener.Accept(&conn));
}

TEST_F(PipeLocal, LiveServerOrOtherFileIsLeftAlone) {
  PipeListener first;
  ASSERT_EQ(0, first.Open("PAGED"));
  PipeListener second;
  EXPECT_EQ(EADDRINUSE, second.Open("PAGED"));
  // The first server still owns the pipe, and the failed second one must
  // not remove it when it goes away.
  second.Shutdown();
  PipeClient client;
  ASSERT_EQ(0, client.Open("\\PIPE\\PAGED", kLongMs));
  PipeConnection conn;
  EXPECT_EQ(0, first.Accept(&conn));

  scratch_.Write("NOTES", "not a socket");
  PipeListener third;
  EXPECT_EQ(EADDRINUSE, third.Open("NOTES"));
  EXPECT_EQ("not a socket", scratch_.Read("NOTES"));
}

TEST_F(PipeLocal, ShutdownKeepsAnotherServersSocketFile) {
  PipeListener old;
  ASSERT_EQ(0, old.Open("PAGED"));
  // Someone removed the old server's file and a new server took the name.
  ASSERT_EQ(0, unlink(scratch_.File("PAGED").c_str()));
  PipeListener current;
  ASSERT_EQ(0, current.Open("PAGED"));
  old.Shutdown();
  ASSERT_TRUE(scratch_.Exists("PAGED"));
  PipeClient client;
  EXPECT_EQ(0, client.Open("\\PIPE\\PAGED", kLongMs));
}

TEST_F(PipeLocal, OpenMakesMissingDirectoryAndRefusesBadNames) {
  std::string dir = scratch_.File("pipes");
  ScopedEnv env("VIREO_PIPE_DIR", dir);
  PipeListener listener;
  ASSERT_EQ(0, listener.Open("PAGED"));
  struct stat st;
  ASSERT_EQ(0, stat(dir.c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_TRUE(scratch_.Exists("pipes/PAGED"));
  EXPECT_EQ(EBUSY, listener.Open("PAGED"));

  const char *bad[] = {"", "..", "a/b"};
  for (const char *name : bad) {
    PipeListener other;
    EXPECT_EQ(EINVAL, other.Open(name)) << name;
  }
  ScopedEnv deep("VIREO_PIPE_DIR", "/tmp/" + std::string(120, 'd'));
  PipeListener tooLong;
  EXPECT_EQ(ENAMETOOLONG, tooLong.Open("PAGED"));
}

// ---- Local form with server threads ----------------------------------------------

using PipeConcurrent = PipeTestBase;

TEST_F(PipeConcurrent, CallsAreAnsweredAndLongReplyIsCut) {
  TestServer server;
  ASSERT_EQ(0, server.Start("PAGED", 2, [](const std::string &request) {
    return request == "long" ? std::string("0123456789") : Echo(request);
  }));
  int rc = -1;
  EXPECT_EQ("re:hello", Call("\\PIPE\\PAGED", "hello", 3000, kLongMs, &rc));
  EXPECT_EQ(0, rc);
  EXPECT_EQ("0123", Call("\\PIPE\\PAGED", "long", 4, kLongMs, &rc));
  EXPECT_EQ(kPipeMoreData, rc);
  // The cut reply leaves nothing behind for the next transaction.
  EXPECT_EQ("re:again", Call("\\PIPE\\PAGED", "again", 3000, kLongMs, &rc));
  EXPECT_EQ(0, rc);
  EXPECT_EQ(3, server.handled.load());
}

TEST_F(PipeConcurrent, FileLikeClientCarriesSeveralRequests) {
  TestServer server;
  ASSERT_EQ(0, server.Start("PAGED", 1, Echo));
  PipeClient client;
  ASSERT_EQ(0, client.Open("\\PIPE\\PAGED", kLongMs));
  for (const char *request : {"one", "two", "three"}) {
    size_t n = 0;
    ASSERT_EQ(0, client.Write(request, std::strlen(request), &n));
    char reply[64];
    ASSERT_EQ(0, client.Read(reply, sizeof reply, &n, kLongMs));
    EXPECT_EQ(std::string("re:") + request, std::string(reply, n));
  }
  EXPECT_EQ(0, client.Close());
  EXPECT_EQ(EBADF, client.Read(nullptr, 0, nullptr, 0));
}

TEST_F(PipeConcurrent, EleventhClientWaitsForAFreeInstance) {
  TestServer server;
  ASSERT_EQ(0, server.Start("PAGED", 10, Echo));
  server.Hold();
  std::vector<std::thread> held;
  std::vector<int> heldRc(10, -1);
  std::vector<std::string> heldReply(10);
  for (int i = 0; i < 10; ++i) {
    held.emplace_back([&, i] {
      heldReply[i] = Call("\\PIPE\\PAGED", "held" + std::to_string(i), 100, kLongMs, &heldRc[i]);
    });
  }
  ASSERT_TRUE(WaitUntil([&] { return server.Waiting() == 10; }));

  // With a short time-out the eleventh connects into the backlog and
  // times out waiting for its reply; its request is then never run.
  int rc = -1;
  EXPECT_EQ("", Call("\\PIPE\\PAGED", "gave up", 100, 200, &rc));
  EXPECT_EQ(kPipeTimeout, rc);

  // With a long one it is served as soon as an instance frees.
  int lateRc = -1;
  std::string late;
  std::thread patient([&] { late = Call("\\PIPE\\PAGED", "patient", 100, kLongMs, &lateRc); });
  server.Release();
  patient.join();
  for (auto &t : held) t.join();
  EXPECT_EQ(0, lateRc);
  EXPECT_EQ("re:patient", late);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(0, heldRc[i]);
    EXPECT_EQ("re:held" + std::to_string(i), heldReply[i]);
  }
  // "patient" queued behind "gave up", so that one was taken and dropped
  // before; stopping joins every instance.
  server.Stop();
  EXPECT_EQ(11, server.handled.load());
}

TEST_F(PipeConcurrent, ShutdownWakesEveryWaitingInstance) {
  PipeListener listener;
  ASSERT_EQ(0, listener.Open("PAGED"));
  std::atomic<int> ended{0};
  std::vector<std::thread> instances;
  std::vector<int> results(10, -1);
  for (int i = 0; i < 10; ++i) {
    instances.emplace_back([&, i] {
      PipeConnection conn;
      results[i] = listener.Accept(&conn);
      ++ended;
    });
  }
  listener.Shutdown();
  for (auto &t : instances) t.join();
  EXPECT_EQ(10, ended.load());
  for (int rc : results) EXPECT_EQ(kPipeBroken, rc);
  EXPECT_FALSE(scratch_.Exists("PAGED"));
  char reply[8];
  size_t n = 0;
  EXPECT_EQ(kPipeNotFound, PipeCall("\\PIPE\\PAGED", "x", 1, reply, sizeof reply, &n, 100));
}

// ---- Remote form -------------------------------------------------------------------

class PipeRemoteConcurrent : public PipeTestBase {
 protected:
  ScopedEnv shareHere_{"VIREO_PIPE_SHARE", "127.0.0.1:0"};

  std::string RemotePath(const TestServer &server, const char *name = "PAGED") {
    return "\\\\127.0.0.1:" + std::to_string(server.listener.SharedPort()) + "\\PIPE\\" + name;
  }
};

TEST_F(PipeRemoteConcurrent, CallsTravelOverTcp) {
  TestServer server;
  ASSERT_EQ(0, server.Start("PAGED", 2, [](const std::string &request) {
    return request == "long" ? std::string("0123456789") : Echo(request);
  }));
  ASSERT_NE(0, server.listener.SharedPort());
  int rc = -1;
  EXPECT_EQ("re:hello", Call(RemotePath(server, "paged"), "hello", 3000, kLongMs, &rc));
  EXPECT_EQ(0, rc);
  EXPECT_EQ("0123", Call(RemotePath(server), "long", 4, kLongMs, &rc));
  EXPECT_EQ(kPipeMoreData, rc);
  EXPECT_EQ("re:again", Call(RemotePath(server), "again", 3000, kLongMs, &rc));
  EXPECT_EQ(0, rc);

  PipeClient client;
  ASSERT_EQ(0, client.Open(RemotePath(server).c_str(), kLongMs));
  struct Row {
    const char *request;
    const char *reply;
    int rc;
  } rows[] = {{"one", "re:one", 0}, {"long", "01234567", kPipeMoreData}, {"three", "re:three", 0}};
  for (const Row &row : rows) {
    size_t n = 0;
    ASSERT_EQ(0, client.Write(row.request, std::strlen(row.request), &n));
    char reply[8];
    EXPECT_EQ(row.rc, client.Read(reply, sizeof reply, &n, kLongMs));
    EXPECT_EQ(row.reply, std::string(reply, n));
  }
  // The local pipe is there as well.
  EXPECT_EQ("re:local", Call("\\PIPE\\PAGED", "local", 3000, kLongMs, &rc));
}

TEST_F(PipeRemoteConcurrent, WrongPipeNameIsRefused) {
  TestServer server;
  ASSERT_EQ(0, server.Start("PAGED", 1, Echo));
  int rc = -1;
  EXPECT_EQ("", Call(RemotePath(server, "RINGLOG"), "hello", 3000, kLongMs, &rc));
  EXPECT_EQ(kPipeBroken, rc);
  EXPECT_EQ(0, server.handled.load());
  EXPECT_EQ("re:hello", Call(RemotePath(server), "hello", 3000, kLongMs, &rc));
}

// Opens a plain TCP connection to 127.0.0.1:port, from the loopback
// address source (another "host" on this machine when not 127.0.0.1).
int RawConnect(uint16_t port, const char *source = "127.0.0.1") {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && (bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0 ||
                  connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)) {
    close(fd);
    return -1;
  }
  return fd;
}

// True when the server closes fd (end of input or a reset) within
// timeoutMs; whatever it sent before is read and dropped.
bool ClosedByServer(int fd, int timeoutMs) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    until - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char sink[256];
    ssize_t n = recv(fd, sink, sizeof sink, 0);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return true;
  }
}

// Closes the raw sockets of a test when it ends.
struct RawSockets {
  ~RawSockets() {
    for (int fd : fds) close(fd);
  }
  int Add(int fd) {
    if (fd >= 0) fds.push_back(fd);
    return fd;
  }
  std::vector<int> fds;
};

std::string Frame(const std::string &bytes, uint32_t length) {
  std::string head(4, '\0');
  for (int i = 0; i < 4; ++i) head[i] = static_cast<char>(length >> (8 * i));
  return head + bytes;
}

TEST_F(PipeRemoteConcurrent, ServerSideReadsFramesAsMessages) {
  PipeListener listener;
  ASSERT_EQ(0, listener.Open("PAGED"));
  char buffer[8];
  size_t got = 0;
  struct Row {
    const char *what;
    std::string bytes;  // after the name frame
    int rc;
    std::string read;
    const char *next;  // the following frame, read whole; null: closed
  } rows[] = {
      {"two frames in one segment", Frame("abc", 3) + Frame("de", 2), 0, "abc", "de"},
      {"frame longer than buffer", Frame("0123456789", 10) + Frame("x", 1), kPipeMoreData,
       "01234567", "x"},
      {"oversized frame", Frame("", (1u << 20) + 1), kPipeBroken, "", nullptr},
      {"empty frame", Frame("", 0), kPipeBroken, "", nullptr},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    int fd = RawConnect(listener.SharedPort());
    ASSERT_GE(fd, 0);
    std::string bytes = Frame("paged", 5) + row.bytes;
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()), send(fd, bytes.data(), bytes.size(), 0));
    PipeConnection conn;
    ASSERT_EQ(0, listener.Accept(&conn));
    EXPECT_EQ(row.rc, conn.Read(buffer, sizeof buffer, &got));
    EXPECT_EQ(row.read, std::string(buffer, got));
    EXPECT_EQ(row.next != nullptr, conn.IsOpen());
    if (row.next != nullptr) {
      ASSERT_EQ(0, conn.Read(buffer, sizeof buffer, &got));
      EXPECT_EQ(row.next, std::string(buffer, got));
    }
    close(fd);
  }

  // A client that goes away inside a frame breaks the connection.
  int fd = RawConnect(listener.SharedPort());
  ASSERT_GE(fd, 0);
  std::string bytes = Frame("PAGED", 5) + Frame("ok", 2) + Frame("ab", 5);
  ASSERT_EQ(static_cast<ssize_t>(bytes.size()), send(fd, bytes.data(), bytes.size(), 0));
  PipeConnection conn;
  ASSERT_EQ(0, listener.Accept(&conn));
  ASSERT_EQ(0, conn.Read(buffer, sizeof buffer, &got));
  EXPECT_EQ("ok", std::string(buffer, got));
  close(fd);
  EXPECT_EQ(kPipeBroken, conn.Read(buffer, sizeof buffer, &got));
  EXPECT_EQ(0u, got);
  EXPECT_FALSE(conn.IsOpen());
}

TEST_F(PipeRemoteConcurrent, UnansweredCallTimesOutOnBothForms) {
  TestServer server;
  ASSERT_EQ(0, server.Start("PAGED", 2, Echo));
  server.Hold();  // the instances read the request and never answer
  for (const std::string &path : {std::string("\\PIPE\\PAGED"), RemotePath(server)}) {
    SCOPED_TRACE(path);
    int rc = -1;
    EXPECT_EQ("", Call(path, "hello", 100, 200, &rc));
    EXPECT_EQ(kPipeTimeout, rc);

    PipeClient client;
    ASSERT_EQ(0, client.Open(path.c_str(), kLongMs));
    size_t n = 0;
    ASSERT_EQ(0, client.Write("hello", 5, &n));
    char reply[16];
    EXPECT_EQ(kPipeTimeout, client.Read(reply, sizeof reply, &n, 100));
    EXPECT_EQ(0u, n);
  }
  server.Stop();
}

TEST_F(PipeRemoteConcurrent, RefusedOrBadAddresses) {
  uint16_t port = static_cast<uint16_t>(FreeTcpPort());
  char reply[8];
  size_t n = 0;
  std::string path = "\\\\127.0.0.1:" + std::to_string(port) + "\\PIPE\\PAGED";
  EXPECT_EQ(kPipeNotFound, PipeCall(path.c_str(), "x", 1, reply, sizeof reply, &n, kLongMs));

  for (const char *share : {"127.0.0.1:notaport", "127.0.0.1:70000", ":7170", "[::1"}) {
    SCOPED_TRACE(share);
    ScopedEnv bad("VIREO_PIPE_SHARE", share);
    PipeListener listener;
    EXPECT_EQ(EINVAL, listener.Open("PAGED"));
    EXPECT_FALSE(scratch_.Exists("PAGED"));  // nothing half-open left behind
  }
}

TEST_F(PipeRemoteConcurrent, Ipv6Loopback) {
  ScopedEnv v6("VIREO_PIPE_SHARE", "[::1]:0");
  TestServer server;
  if (server.Start("PAGED", 1, Echo) != 0) GTEST_SKIP() << "no IPv6 loopback here";
  std::string path = "\\\\[::1]:" + std::to_string(server.listener.SharedPort()) + "\\PIPE\\PAGED";
  int rc = -1;
  EXPECT_EQ("re:v6", Call(path, "v6", 100, kLongMs, &rc));
  EXPECT_EQ(0, rc);
}

// ---- Connections that do not talk -------------------------------------------------
// Idle, slow or wrongly named connections wait in the listener's gate and
// never hold an instance; the gate closes them after the idle limit.

TEST_F(PipeRemoteConcurrent, TenIdleConnectionsOfEachFormLeaveTheInstancesFree) {
  TestServer server;
  ASSERT_EQ(0, server.Start("PAGED", 10, Echo));
  const uint16_t port = server.listener.SharedPort();
  std::vector<PipeClient> idle(10);
  for (PipeClient &c : idle) ASSERT_EQ(0, c.Open("\\PIPE\\PAGED", kLongMs));
  // Ten over TCP from ten other hosts: named but no request, a request
  // frame only begun, half a name, or nothing at all.
  RawSockets raw;
  const std::string name = Frame("PAGED", 5);
  const std::string sent[] = {name, name + Frame("abc", 100), name.substr(0, 3), ""};
  for (int i = 0; i < 10; ++i) {
    std::string host = "127.0.1." + std::to_string(i + 1);
    int fd = raw.Add(RawConnect(port, host.c_str()));
    ASSERT_GE(fd, 0);
    const std::string &bytes = sent[i % 4];
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()), send(fd, bytes.data(), bytes.size(), 0));
  }
  // Far shorter than the idle limit: the good clients are not waiting
  // for the idle ones to be closed.
  for (const std::string &path : {std::string("\\PIPE\\PAGED"), RemotePath(server)}) {
    SCOPED_TRACE(path);
    for (int i = 0; i < 5; ++i) {
      int rc = -1;
      EXPECT_EQ("re:good", Call(path, "good", 100, 2000, &rc));
      EXPECT_EQ(0, rc);
    }
  }
  EXPECT_EQ(10, server.handled.load());
}

TEST_F(PipeRemoteConcurrent, ConnectionWithoutACompleteRequestIsClosedAfterTheIdleLimit) {
  TestServer server;
  server.listener.SetIdleTimeout(200);
  ASSERT_EQ(0, server.Start("PAGED", 2, Echo));
  const uint16_t port = server.listener.SharedPort();
  struct Row {
    const char *what;
    std::string sent;  // over TCP
  } rows[] = {
      {"nothing at all", ""},
      {"half a pipe name", Frame("PAGED", 5).substr(0, 6)},
      {"a name and no request", Frame("PAGED", 5)},
      {"a request frame cut short", Frame("PAGED", 5) + Frame("abc", 10)},
  };
  RawSockets raw;
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    int fd = raw.Add(RawConnect(port));
    ASSERT_GE(fd, 0);
    if (!row.sent.empty()) {
      ASSERT_EQ(static_cast<ssize_t>(row.sent.size()),
                send(fd, row.sent.data(), row.sent.size(), 0));
    }
    EXPECT_TRUE(ClosedByServer(fd, kLongMs));
  }
  PipeClient local;
  ASSERT_EQ(0, local.Open("\\PIPE\\PAGED", kLongMs));
  char buffer[16];
  size_t n = 0;
  EXPECT_EQ(kPipeBroken, local.Read(buffer, sizeof buffer, &n, kLongMs));

  // Served once, then silent: the instance waits the idle limit for the
  // next request, then closes the connection and is free again.
  for (const std::string &path : {std::string("\\PIPE\\PAGED"), RemotePath(server)}) {
    SCOPED_TRACE(path);
    PipeClient client;
    ASSERT_EQ(0, client.Open(path.c_str(), kLongMs));
    ASSERT_EQ(0, client.Write("once", 4, &n));
    ASSERT_EQ(0, client.Read(buffer, sizeof buffer, &n, kLongMs));
    EXPECT_EQ("re:once", std::string(buffer, n));
    EXPECT_EQ(kPipeBroken, client.Read(buffer, sizeof buffer, &n, kLongMs));
  }
  EXPECT_EQ(2, server.handled.load());
}

TEST_F(PipeRemoteConcurrent, InstanceGivesUpOnARequestThatNeverCompletes) {
  PipeListener listener;
  ASSERT_EQ(0, listener.Open("PAGED"));
  listener.SetIdleTimeout(200);
  RawSockets raw;
  int fd = raw.Add(RawConnect(listener.SharedPort()));
  ASSERT_GE(fd, 0);
  // A first request whole, then a second one begun and never finished.
  std::string bytes = Frame("PAGED", 5) + Frame("first", 5) + Frame("sec", 6);
  ASSERT_EQ(static_cast<ssize_t>(bytes.size()), send(fd, bytes.data(), bytes.size(), 0));
  PipeConnection conn;
  ASSERT_EQ(0, listener.Accept(&conn));
  char buffer[16];
  size_t got = 0;
  ASSERT_EQ(0, conn.Read(buffer, sizeof buffer, &got));
  EXPECT_EQ("first", std::string(buffer, got));
  EXPECT_EQ(kPipeTimeout, conn.Read(buffer, sizeof buffer, &got));
  EXPECT_EQ(0u, got);
  EXPECT_FALSE(conn.IsOpen());
  EXPECT_TRUE(ClosedByServer(fd, kLongMs));
}

TEST_F(PipeRemoteConcurrent, WrongPipeNameTakesNoInstance) {
  TestServer server;
  ASSERT_EQ(0, server.Start("PAGED", 1, Echo));
  const uint16_t port = server.listener.SharedPort();
  RawSockets raw;
  // A client that names the pipe slowly holds no instance meanwhile.
  int slow = raw.Add(RawConnect(port));
  ASSERT_GE(slow, 0);
  ASSERT_EQ(6, send(slow, Frame("PAGED", 5).data(), 6, 0));
  struct Row {
    const char *what;
    std::string sent;
  } rows[] = {
      {"another pipe with a request behind it", Frame("RINGLOG", 7) + Frame("hello", 5)},
      {"a name with a NUL inside", Frame(std::string("PAGED\0X", 7), 7) + Frame("hello", 5)},
      {"a name longer than any pipe name", Frame(std::string(64, 'P'), 64)},
      {"an empty name", Frame("", 0)},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    int fd = raw.Add(RawConnect(port));
    ASSERT_GE(fd, 0);
    ASSERT_EQ(static_cast<ssize_t>(row.sent.size()), send(fd, row.sent.data(), row.sent.size(), 0));
    // Closed at once (the client keeps its end open), the lone instance
    // never saw it: the next good call is served.
    EXPECT_TRUE(ClosedByServer(fd, kLongMs));
    int rc = -1;
    EXPECT_EQ("re:next", Call(RemotePath(server), "next", 100, 2000, &rc));
  }
  EXPECT_EQ(4, server.handled.load());
}

TEST_F(PipeRemoteConcurrent, OneHostCannotTakeEveryInstance) {
  // Requests starting with "hold" wait in their handler until released,
  // so the host's connections sit in the instances.
  std::mutex m;
  std::condition_variable cv;
  bool released = false;
  int holding = 0;
  TestServer server;
  ASSERT_EQ(0, server.Start("PAGED", 10, [&](const std::string &request) {
    if (request.rfind("hold", 0) == 0) {
      std::unique_lock<std::mutex> hold(m);
      ++holding;
      cv.notify_all();
      cv.wait(hold, [&] { return released; });
    }
    return Echo(request);
  }));
  const std::string fromHere = RemotePath(server);
  std::vector<std::thread> held;
  std::vector<int> heldRc(kPipeHostLimit, -1);
  for (int i = 0; i < kPipeHostLimit; ++i) {
    held.emplace_back(
        [&, i] { Call(fromHere, "hold", 100, kLongMs, &heldRc[static_cast<size_t>(i)]); });
  }
  {
    std::unique_lock<std::mutex> hold(m);
    ASSERT_TRUE(cv.wait_for(hold, std::chrono::milliseconds(kLongMs),
                            [&] { return holding == kPipeHostLimit; }));
  }
  // The same host is refused at once; another host and a local client
  // get the instances left.
  int rc = -1;
  EXPECT_EQ("", Call(fromHere, "more", 100, kLongMs, &rc));
  EXPECT_EQ(kPipeBroken, rc);
  RawSockets raw;
  int other = raw.Add(RawConnect(server.listener.SharedPort(), "127.0.0.2"));
  ASSERT_GE(other, 0);
  std::string bytes = Frame("PAGED", 5) + Frame("other", 5);
  ASSERT_EQ(static_cast<ssize_t>(bytes.size()), send(other, bytes.data(), bytes.size(), 0));
  char reply[32];
  pollfd p{other, POLLIN, 0};
  ASSERT_EQ(1, poll(&p, 1, kLongMs));
  ASSERT_EQ(12, recv(other, reply, 12, MSG_WAITALL));
  EXPECT_EQ(Frame("re:other", 8), std::string(reply, 12));
  EXPECT_EQ("re:local", Call("\\PIPE\\PAGED", "local", 100, kLongMs, &rc));

  {
    std::lock_guard<std::mutex> hold(m);
    released = true;
  }
  cv.notify_all();
  for (std::thread &t : held) t.join();
  for (int r : heldRc) EXPECT_EQ(0, r);
  // Each closed connection gave its place back: one after another the
  // host may use all of its places again.
  for (int i = 0; i < 2 * kPipeHostLimit; ++i) {
    EXPECT_EQ("re:again", Call(fromHere, "again", 100, kLongMs, &rc));
  }
}

}  // namespace
