// The pipe instances: NamePipesTask threads behind a real PipeListener in
// a scratch pipe directory, reached with PipeCall as clients do.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/text.h"
#include "server/service.h"
#include "tests/support/requests.h"
#include "tests/support/scratch.h"

namespace {

constexpr const char *kPagedPipe = "\\PIPE\\PAGED";

// A request whose date fields (1-2-97 3:04) are set, as a timed page
// needs them.
std::vector<uint8_t> Record(int16_t command, int16_t timing, const char *name,
                            const std::string &message, int16_t option = 0) {
  RequestFields fields;
  fields.command = command;
  fields.timing = timing;
  fields.name = name;
  fields.message = message.c_str();
  fields.option = option;
  fields.month = 1;
  fields.day = 2;
  fields.year = 97;
  fields.hour = 3;
  fields.minute = 4;
  return EncodeRequest(fields);
}

// A paged without its main loop: a listener and its pipe instances.
class PipeServer {
 public:
  explicit PipeServer(int instances, int writeTimeoutMs = kPipeWriteTimeoutMs)
      : s_(CreateServerState()) {
    listener_.SetWriteTimeout(writeTimeoutMs);
    opened_ = listener_.Open("PAGED");
    if (opened_ != 0) return;
    for (int i = 0; i < instances; ++i) {
      threads_.emplace_back(NamePipesTask, s_.get(), &listener_, i);
    }
  }
  ~PipeServer() { Stop(); }
  void Stop() {
    listener_.Shutdown();
    for (std::thread &t : threads_) t.join();
    threads_.clear();
  }
  int Opened() const { return opened_; }
  ServerState &State() { return *s_; }

 private:
  std::unique_ptr<ServerState> s_;
  PipeListener listener_;
  std::vector<std::thread> threads_;
  int opened_ = -1;
};

std::string Call(const std::vector<uint8_t> &request, int *rc) {
  std::vector<char> reply(kReplyCapacity);
  size_t got = 0;
  *rc =
      PipeCall(kPagedPipe, request.data(), request.size(), reply.data(), reply.size(), &got, 10000);
  return std::string(reply.data(), got);
}

class ServiceConcurrent : public ::testing::Test {
 protected:
  ScratchDir dir;
  ScopedCwd cwd{dir.Path()};
  ScopedEnv pipeDir{"VIREO_PIPE_DIR", dir.File("pipes")};
};

TEST_F(ServiceConcurrent, ManyClientsEachGetTheirOwnReply) {
  PipeServer server(kPipeInstances);
  ASSERT_EQ(server.Opened(), 0);

  // Each client cycles through requests whose replies tell them apart: a
  // short queue listing, a refused name, a too-short request, and a timed
  // page for a pager ID of its own (answered "OK", and found once in the
  // AT queue afterwards).
  constexpr int kClients = 16;
  constexpr int kRounds = 10;  // 16 x 10 timed pages fit the 200 AT entries
  std::atomic<int> failures{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([c, &failures] {
      for (int r = 0; r < kRounds; ++r) {
        struct Exchange {
          std::vector<uint8_t> request;
          std::string prefix;  // the reply starts with this
          bool exact;
        };
        std::string id = "C" + std::to_string(c) + "R" + std::to_string(r);
        std::vector<uint8_t> shortRequest(40 + static_cast<size_t>(c), 0);
        const Exchange exchanges[] = {
            {Record(kCommandPageAsGiven, kTimingAtTime, id.c_str(), "for " + id), "OK", true},
            {Record(kCommandShowQueues, 0, "", "", 0), "Total pages in NOW Queue: 0\n\n", false},
            {Record(kCommandPageKnownName, kTimingNow, id.c_str(), id), "ERR - Name not valid",
             true},
            {shortRequest, "ERR: Request too short", true},
        };
        for (const Exchange &x : exchanges) {
          int rc = -1;
          std::string reply = Call(x.request, &rc);
          bool ok = rc == 0 && (x.exact ? reply == x.prefix : reply.rfind(x.prefix, 0) == 0);
          if (!ok) {
            ++failures;
            ADD_FAILURE() << "client " << c << " rc " << rc << " expected '" << x.prefix
                          << "' got '" << reply << "'";
          }
        }
      }
    });
  }
  for (std::thread &t : clients) t.join();
  server.Stop();
  EXPECT_EQ(failures.load(), 0);

  std::multiset<std::string> ids;
  for (const AtEntry &e : server.State().at) {
    if (e.inUse != 0) ids.insert(e.pageId);
  }
  ASSERT_EQ(ids.size(), static_cast<size_t>(kClients * kRounds));
  for (int c = 0; c < kClients; ++c) {
    for (int r = 0; r < kRounds; ++r) {
      EXPECT_EQ(ids.count("C" + std::to_string(c) + "R" + std::to_string(r)), 1u);
    }
  }
  EXPECT_TRUE(server.State().requestIdleEvent.IsPosted());
}

TEST_F(ServiceConcurrent, DebugLinesFollowOneConnection) {
  // One instance serving one client: a request longer than the read
  // buffer is handled on its first kRequestBufferCapacity bytes, then the
  // client's close returns the instance to waiting until the shutdown.
  auto s = std::unique_ptr<ServerState>(CreateServerState());
  SetFlag(*s, kFlagDebugMode);
  PipeListener listener;
  ASSERT_EQ(listener.Open("PAGED"), 0);
  std::vector<uint8_t> big = Record(kCommandShowQueues, 0, "", "");
  big.resize(kRequestBufferCapacity + 500, 'x');
  testing::internal::CaptureStdout();
  std::thread instance(NamePipesTask, s.get(), &listener, 0);
  int rc = -1;
  std::string reply = Call(big, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(reply.rfind("Total pages in NOW Queue: 0\n", 0), 0u) << reply;
  // The instance has gone back to waiting once the next request is served.
  reply = Call(Record(kCommandPage, 3, "x", "y"), &rc);
  EXPECT_EQ(reply, "OK");
  listener.Shutdown();
  instance.join();
  std::string console = testing::internal::GetCapturedStdout();

  const std::string expected =
      "NamePipesTask: Starting Connection\n"
      "NamePipesTask DosRead Done: 17000, 234\n"
      "NamePipesTask: More Data\n"
      "\n:\n"
      "NamePipesTask DosRead Done: 0, 109\n"
      "NamePipesTask: Starting Connection\n"
      "DDCNP rc:0\n"
      "DCNP rc:0\n"
      "NamePipesTask DosRead Done: 90, 0\n"
      "\nx:y\n"
      "NamePipesTask DosRead Done: 0, 109\n"
      "NamePipesTask: Starting Connection\n"
      "DDCNP rc:0\n"
      "DCNP rc:109\n";
  EXPECT_EQ(console, expected);
}

TEST_F(ServiceConcurrent, ClientThatDoesNotReadItsRepliesHoldsUpOnlyItself) {
  // A stuck write would wait a minute: long enough to fail the test if it
  // held the request lock.
  PipeServer server(kPipeInstances, 60000);
  ASSERT_EQ(server.Opened(), 0);
  // Timed pages with long names make every full listing about 7 KB.
  for (int i = 0; i < 150; ++i) {
    int rc = -1;
    std::string id = "Recipient-" + std::to_string(i) + std::string(18, 'x');
    ASSERT_EQ("OK", Call(Record(kCommandPageAsGiven, kTimingAtTime, id.c_str(), "m"), &rc));
  }

  // The greedy client sends listing requests and reads nothing: its
  // instance fills the socket with replies and then sits in a write.
  int greedy = ConnectAndSendWithoutReading(dir.File("pipes/PAGED"),
                                            Record(kCommandShowQueues, 0, "", "", 1));
  ASSERT_GE(greedy, 0);

  // Another client is served at once, and the request service counts as
  // idle (the AT task is not held up either).
  for (int i = 0; i < 3; ++i) {
    int rc = -1;
    std::vector<char> reply(kReplyCapacity);
    size_t got = 0;
    std::vector<uint8_t> totals = Record(kCommandShowQueues, 0, "", "", 0);
    rc = PipeCall(kPagedPipe, totals.data(), totals.size(), reply.data(), reply.size(), &got, 3000);
    EXPECT_EQ(0, rc);
    EXPECT_EQ(0u, std::string(reply.data(), got).rfind("Total pages in NOW Queue: 0\n", 0));
  }
  EXPECT_TRUE(server.State().requestIdleEvent.IsPosted());
  close(greedy);  // its instance's write fails and the instance is free
  server.Stop();
}

}  // namespace
