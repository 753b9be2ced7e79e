// Several threads use both queues at once, the way paged's pipe threads,
// AT task, at.dat saver and main thread do: no page is lost or doubled.
#include "server/at_file.h"
#include "server/at_queue.h"
#include "server/now_queue.h"
#include "server/queue.h"
#include "server/queue_tasks.h"

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/dispatch.h"
#include "tests/support/queue_fixture.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

class QueueConcurrentTest : public QueueTest {};

TEST_F(QueueConcurrentTest, WritersTakerAtTaskAndSaverLoseNothing) {
  constexpr int kWriters = 4;
  constexpr int kPagesPerWriter = 150;
  constexpr int kAtPages = 60;
  constexpr int kExpected = kWriters * kPagesPerWriter + kAtPages;
  ServerState &s = S();
  s.requestIdleEvent.Post();  // no request in progress: the AT task never waits
  const auto deadline = SteadyClock::now() + std::chrono::seconds(60);
  auto late = [&] { return SteadyClock::now() > deadline; };

  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < kPagesPerWriter && !late(); ++i) {
        // Leave room for every writer and the AT task, so no page is refused
        // for a full queue while the taker lags behind.
        while (NowQueueCount(s) > 30 && !late()) std::this_thread::yield();
        std::string message = "w" + std::to_string(w) + "-" + std::to_string(i);
        if (QueuePage(s, w % 2 == 0 ? "Bill" : "1234", message.c_str(), false) < 0) ++refused;
      }
    });
  }

  // A pipe thread adding AT entries that are due at once, one at a time:
  // a pass moves every due entry, and a burst could fill the NOW queue
  // (an AT page that finds the queue full is dropped by design).
  std::atomic<bool> atFilled{false};
  threads.emplace_back([&] {
    for (int i = 0; i < kAtPages && !late();) {
      std::lock_guard<CheckedMutex> hold(s.atLock);
      int slot = FirstFreeAtEntryLocked(s);
      if (slot != 0) continue;  // the last one has not moved yet
      AtEntry &e = s.at[slot];
      e.inUse = 1;
      e.due = DueTime{0, 0, 0, 1, 1, 96, 0, 0, 0};
      CopyField(e.name, sizeof e.name, "Bill");
      CopyField(e.message, sizeof e.message, ("at-" + std::to_string(i)).c_str());
      SetFlag(s, kFlagAtChanged);
      ++i;
    }
    atFilled = true;
  });

  // The AT task and the saver.
  std::atomic<int> moved{0};
  threads.emplace_back([&] {
    while (!late()) {
      bool last = atFilled;
      moved += AtQueuePass(s);
      SaveAtFile(s);
      if (last && moved >= kAtPages) break;
    }
  });

  // The main thread's side: take pages until all have come.
  std::map<std::string, int> seen;
  int taken = 0;
  while (taken < kExpected && !late()) {
    char pageId[kNameCapacity];
    char name[kNameCapacity];
    char message[kMessageCapacity + 1];
    if (TakeNextPage(s, pageId, sizeof pageId, name, sizeof name, message, sizeof message) != 0) {
      std::this_thread::yield();
      continue;
    }
    EXPECT_STREQ(pageId, "1234");
    ++seen[message];
    ++taken;
  }
  for (std::thread &t : threads) t.join();

  EXPECT_FALSE(late());
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(moved, kAtPages);
  EXPECT_EQ(taken, kExpected);
  EXPECT_EQ(seen.size(), static_cast<size_t>(kExpected));
  for (const auto &[message, count] : seen) EXPECT_EQ(count, 1) << message;
  EXPECT_EQ(NowQueueCount(s), 0);

  // The last save saw an empty AT queue.
  EXPECT_EQ(SaveAtFile(s), 0);
  EXPECT_EQ(scratch_.Read("at.dat"), "");
}

}  // namespace
