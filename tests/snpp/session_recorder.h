// tests/snpp/session_recorder.h - a gateway session with recorders behind
// its hooks: the reply text, each page request handed to paged (decoded,
// with its raw length), the event lines and the debug echo.  The clock is
// fixed, so event lines carry a known timestamp.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "server/request.h"
#include "snpp/snpp_session.h"
#include "tests/support/fake_clock.h"

// One request the session handed to paged.
struct HandedPage {
  std::string pagerId;  // as the hook was told
  size_t length;        // bytes handed over
  PageRequest request;  // decoded
};

class SessionRecorder {
 public:
  std::string replies;               // every reply, in order
  std::vector<HandedPage> pages;     // every queuePage call
  std::vector<std::string> events;   // finished event lines
  std::vector<std::string> debug;    // debug echo lines
  std::set<std::string> refusedIds;  // paged refuses these
  bool debugOn = false;

  SnppSessionHooks Hooks() {
    return SnppSessionHooks{this, &SessionRecorder::Reply, &SessionRecorder::Queue,
                            &SessionRecorder::Event, debugOn ? &SessionRecorder::Debug : nullptr};
  }

 private:
  static void Reply(void *context, const char *text, size_t length) {
    static_cast<SessionRecorder *>(context)->replies.append(text, length);
  }
  static int Queue(void *context, const char *id, const uint8_t *record, size_t length) {
    auto *self = static_cast<SessionRecorder *>(context);
    HandedPage page{id, length, {}};
    EXPECT_EQ(DecodePageRequest(record, length, &page.request), 0);
    self->pages.push_back(page);
    return self->refusedIds.count(id) != 0 ? 1 : 0;
  }
  static void Event(void *context, const char *text) {
    static_cast<SessionRecorder *>(context)->events.emplace_back(text);
  }
  static void Debug(void *context, const char *text) {
    static_cast<SessionRecorder *>(context)->debug.emplace_back(text);
  }
};

// A started session (greeting already read) with no users configured.
class SessionTest : public ::testing::Test {
 protected:
  // 12-10-96 14:05 local (the tests run with TZ=UTC).
  SessionTest() : clock_(LocalTimeOf(1996, 12, 10, 14, 5)), useClock_(&clock_) {}

  void Start() {
    SnppSessionStart(*session_, &settings_, recorder_.Hooks());
    greeting_ = recorder_.replies;
    recorder_.replies.clear();
    closed_ = false;
  }

  void SetUp() override { Start(); }

  // Feeds bytes as one receive and returns the replies they produced.
  std::string Say(const std::string &bytes) {
    const size_t before = recorder_.replies.size();
    EXPECT_FALSE(closed_) << "the session had already ended";
    if (SnppSessionReceive(*session_, bytes.data(), bytes.size(), recorder_.Hooks()) ==
        SnppSessionState::Closed) {
      closed_ = true;
    }
    return recorder_.replies.substr(before);
  }

  FakeClock clock_;
  ScopedClock useClock_;
  SnppSettings settings_{};
  SessionRecorder recorder_;
  std::unique_ptr<SnppSession> session_ = std::make_unique<SnppSession>();
  std::string greeting_;
  bool closed_ = false;
};
