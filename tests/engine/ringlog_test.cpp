// Tests of the Ringlog hand-over: the requests paged sends over
// \PIPE\RINGLOG around its dispatch passes, recorded byte for byte by an
// in-process server in the test's own pipe directory.
#include "engine/ringlog.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/dispatch.h"
#include "platform/pipe.h"
#include "server/mainloop.h"
#include "tests/support/directory.h"
#include "tests/support/scratch.h"

namespace {

// Answers every request on \PIPE\RINGLOG with a fixed reply and records
// the requests exactly as they arrived.
class RecordingRinglog {
 public:
  explicit RecordingRinglog(std::string reply) : reply_(std::move(reply)) {}
  ~RecordingRinglog() { Stop(); }

  int Start() {
    int rc = listener_.Open("RINGLOG");
    if (rc == 0) thread_ = std::thread([this] { Serve(); });
    return rc;
  }
  void Stop() {
    listener_.Shutdown();
    if (thread_.joinable()) thread_.join();
  }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> hold(mutex_);
    return requests_;
  }
  void Note(const std::string &event) {
    std::lock_guard<std::mutex> hold(mutex_);
    requests_.push_back(event);
  }

 private:
  void Serve() {
    PipeConnection conn;
    while (listener_.Accept(&conn) == 0) {
      char buffer[2000];
      size_t got = 0;
      while (conn.Read(buffer, sizeof buffer, &got) == 0) {
        Note(std::string(buffer, got));
        conn.Write(reply_.data(), reply_.size());
      }
      conn.Disconnect();
    }
  }

  std::string reply_;
  PipeListener listener_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

class Ringlog : public ::testing::Test {
 protected:
  void SetUp() override {
    AddSystem(*s, "Tap1", 230);
    CopyField(s->config.systems[0].port, sizeof s->config.systems[0].port, "COM2");
  }

  // Puts one page in the NOW queue.
  void QueueOne() {
    std::lock_guard<CheckedMutex> hold(s->nowLock);
    CopyField(s->now.items[s->now.writeIndex].name, kNameCapacity, "Bill");
    s->now.writeIndex = (s->now.writeIndex + 1) % kNowSlots;
  }

  ScratchDir dir;
  ScopedEnv pipes{"VIREO_PIPE_DIR", dir.File("pipes")};
  StatePtr s{CreateServerState()};
};

// The recording server of the running test, for the dispatch stand-in.
RecordingRinglog *recorder = nullptr;

int RecordedPass(ServerState &s) {
  if (recorder != nullptr) recorder->Note("(pass)");
  ClearNowQueue(s);
  return 0;
}

TEST_F(Ringlog, PresentFramesEveryPassWithClosedAndOpen) {
  RecordingRinglog ringlog("HELLO OK");
  ASSERT_EQ(ringlog.Start(), 0);
  recorder = &ringlog;
  const MainLoopSteps steps{RecordedPass, RinglogReleasePort, RinglogRetakePort};

  MainLoopIteration(*s, steps);  // empty queue: nothing is asked
  EXPECT_TRUE(ringlog.Requests().empty());

  testing::internal::CaptureStdout();
  QueueOne();
  MainLoopIteration(*s, steps);
  QueueOne();
  MainLoopIteration(*s, steps);
  MainLoopIteration(*s, steps);  // empty again
  std::string console = testing::internal::GetCapturedStdout();
  recorder = nullptr;

  // Exact bytes: no NUL travels with a request.
  const std::vector<std::string> expected = {"HELLO",      "CLOSE COM2", "(pass)",   "OPEN COM2",
                                             "CLOSE COM2", "(pass)",     "OPEN COM2"};
  EXPECT_EQ(ringlog.Requests(), expected);
  EXPECT_TRUE(FlagSet(*s, kFlagRinglogPresent));
  EXPECT_EQ(console, "Ringlog for OS/2 found.\n");
}

TEST_F(Ringlog, AbsentIsProbedOnceAndNeverAgain) {
  // A pipe that answers without "OK" is no Ringlog: one HELLO, then
  // silence for the rest of the run.
  RecordingRinglog notRinglog("WHO?");
  ASSERT_EQ(notRinglog.Start(), 0);
  for (int pass = 0; pass < 3; ++pass) {
    RinglogReleasePort(*s);
    RinglogRetakePort(*s);
  }
  EXPECT_EQ(notRinglog.Requests(), std::vector<std::string>{"HELLO"});
  EXPECT_FALSE(FlagSet(*s, kFlagRinglogPresent));
  notRinglog.Stop();

  // No pipe at all at the first pass: a Ringlog started later is never
  // asked.
  StatePtr fresh(CreateServerState());
  RinglogReleasePort(*fresh);
  RecordingRinglog late("HELLO OK");
  ASSERT_EQ(late.Start(), 0);
  RinglogReleasePort(*fresh);
  RinglogRetakePort(*fresh);
  EXPECT_TRUE(late.Requests().empty());
  EXPECT_FALSE(FlagSet(*fresh, kFlagRinglogPresent));
}

TEST_F(Ringlog, PortNamedIsTheCurrentSystemsOrTheOneReleased) {
  RecordingRinglog ringlog("OK");
  ASSERT_EQ(ringlog.Start(), 0);
  AddSystem(*s, "Numeric", 230);
  const std::string longPort = "/dev/serial/by-id/usb-modem-0";  // 29 characters
  CopyField(s->config.systems[1].port, sizeof s->config.systems[1].port, longPort.c_str());

  RinglogReleasePort(*s);  // before any page: the first system
  s->currentSystem = 1;    // the pass used the second system
  RinglogRetakePort(*s);
  RinglogReleasePort(*s);
  s->currentSystem = -1;  // the pass ended on a page without a system
  RinglogRetakePort(*s);

  const std::vector<std::string> expected = {"HELLO", "CLOSE COM2", "OPEN " + longPort,
                                             "CLOSE " + longPort, "OPEN " + longPort};
  EXPECT_EQ(ringlog.Requests(), expected);
}

TEST_F(Ringlog, ReplyMeansSuccessWhenItContainsOk) {
  struct Case {
    std::string reply;
    int expected;
  };
  const Case cases[] = {
      {"OK", 0},  {"HELLO OK", 0}, {"port closed, OK then", 0},       {"ok", 1},
      {"O K", 1}, {"ERR", 1},      {std::string(999, 'x') + "OK", 1},  // longer than the 1000-byte
                                                                       // buffer
  };
  for (const Case &c : cases) {
    RecordingRinglog ringlog(c.reply);
    ASSERT_EQ(ringlog.Start(), 0);
    EXPECT_EQ(RinglogCall("HELLO", 5), c.expected) << c.reply;
  }
  EXPECT_EQ(RinglogCall("HELLO", 5), 1);  // nobody there
}

}  // namespace
