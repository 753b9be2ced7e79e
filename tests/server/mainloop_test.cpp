// paged's main loop: failure counting, pacing and the drop of a page
// that failed seven passes in a row, driven through the clock seam with a
// dispatch pass the test supplies.
#include "server/mainloop.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/format.h"
#include "common/text.h"
#include "engine/dispatch.h"
#include "server/at_file.h"
#include "server/at_queue.h"
#include "server/now_queue.h"
#include "server/queue.h"
#include "server/queue_tasks.h"
#include "tests/support/directory.h"
#include "tests/support/fake_clock.h"
#include "tests/support/scratch.h"

namespace {

// The dispatch pass of a test: results come from a script, one per pass.
std::vector<int> passResults;
size_t passesRun = 0;

int ScriptedPass(ServerState &) {
  int r = passesRun < passResults.size() ? passResults[passesRun] : 0;
  ++passesRun;
  return r;
}

class MainLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_.reset(CreateServerState());
    passResults.clear();
    passesRun = 0;
    // Two people on one system, so pages can be queued for them.
    AddSystem(*state_, "Tap1", 230);
    AddPerson(*state_, "Ann", "100", "Tap1", PagerType::Alphanumeric);
    AddPerson(*state_, "Bob", "200", "Tap1", PagerType::Alphanumeric);
  }

  // Runs one iteration and returns its pause.
  long Iterate() {
    return MainLoopIteration(*state_, MainLoopSteps{ScriptedPass, nullptr, nullptr});
  }

  ScratchDir dir_;
  ScopedCwd cwd_{dir_.Path()};
  FakeClock clock_{LocalTimeOf(1996, 12, 10, 14, 5)};
  ScopedClock useClock_{&clock_};
  StatePtr state_;
};

TEST_F(MainLoopTest, SevenFailedPassesPaceThenDropTheHeadPage) {
  ASSERT_GE(QueuePage(*state_, "Ann", "first", false), 0);
  ASSERT_GE(QueuePage(*state_, "Bob", "second", false), 0);
  passResults.assign(20, 1);  // every pass fails, the page stays at the head

  std::vector<long> pauses;
  for (int i = 0; i < 7; ++i) pauses.push_back(Iterate());
  EXPECT_EQ(pauses, (std::vector<long>{5000, 5000, 5000, 300000, 300000, 300000, 5000}));
  EXPECT_EQ(passesRun, 7u);
  EXPECT_EQ(state_->failureCount, 0);
  EXPECT_STREQ(state_->currentName, "Ann");
  EXPECT_EQ(NowQueueCount(*state_), 1);

  std::string log = dir_.Read("log.txt");
  EXPECT_EQ(log,
            "12-10-96 14:05 Waiting 5 minutes to page - There has been 4 Errors\n"
            "12-10-96 14:05 Error - Was not able to page: Ann\n");

  // Later failures start the same cycle with the next page.
  for (int i = 0; i < 6; ++i) Iterate();
  EXPECT_EQ(Iterate(), 5000);
  EXPECT_STREQ(state_->currentName, "Bob");
  EXPECT_EQ(NowQueueCount(*state_), 0);
}

TEST_F(MainLoopTest, ASuccessfulPassResetsTheCount) {
  ASSERT_GE(QueuePage(*state_, "Ann", "first", false), 0);
  passResults = {1, 1, 1, 0, 1};
  EXPECT_EQ(Iterate(), 5000);
  EXPECT_EQ(Iterate(), 5000);
  EXPECT_EQ(Iterate(), 5000);
  EXPECT_EQ(state_->failureCount, 3);
  EXPECT_EQ(Iterate(), 5000);  // success
  EXPECT_EQ(state_->failureCount, 0);
  EXPECT_EQ(Iterate(), 5000);  // the next failure pauses 5 s again
  EXPECT_EQ(state_->failureCount, 1);
}

TEST_F(MainLoopTest, AnEmptyQueueRunsNoPassAndKeepsTheCount) {
  state_->failureCount = 4;
  EXPECT_EQ(Iterate(), 300000);  // the 4 Errors message repeats while the count stands
  EXPECT_EQ(Iterate(), 300000);
  EXPECT_EQ(passesRun, 0u);
  EXPECT_EQ(state_->failureCount, 4);
  state_->failureCount = 0;
  EXPECT_EQ(Iterate(), 5000);
  std::string log = dir_.Read("log.txt");
  EXPECT_NE(log.find("There has been 4 Errors\n"), std::string::npos);
  EXPECT_NE(log.find("There has been 4 Errors\n", log.find("Errors\n") + 1), std::string::npos);
}

TEST_F(MainLoopTest, WithoutADispatchPassPagesWait) {
  ASSERT_GE(QueuePage(*state_, "Ann", "first", false), 0);
  EXPECT_EQ(MainLoopIteration(*state_, MainLoopSteps{nullptr, nullptr, nullptr}), 5000);
  EXPECT_EQ(NowQueueCount(*state_), 1);
}

// The loop sleeps through the clock seam and ends when stopEvent is posted.
int StopAfterThirdPass(ServerState &s) {
  if (++passesRun == 3) s.stopEvent.Post();
  return 1;
}

TEST_F(MainLoopTest, RunMainLoopPausesThroughTheClockAndStopsOnTheEvent) {
  ASSERT_GE(QueuePage(*state_, "Ann", "first", false), 0);
  RunMainLoop(*state_, MainLoopSteps{StopAfterThirdPass, nullptr, nullptr});
  EXPECT_EQ(passesRun, 3u);
  EXPECT_EQ(clock_.Waits(), (std::vector<long>{5000, 5000}));
}

}  // namespace
