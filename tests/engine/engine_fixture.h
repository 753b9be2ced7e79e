// tests/engine/engine_fixture.h - a ServerState with pager systems and
// people filled in by hand, a fake clock, and a fake modem line behind
// every port the engine opens; run in a scratch folder so the log lands
// there.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/clock.h"
#include "common/format.h"
#include "common/text.h"
#include "server/queue.h"
#include "server/state.h"
#include "tests/support/directory.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_serial.h"
#include "tests/support/scratch.h"

// The directory the engine tests use:
//   systems  0 Tap1  TAP        COM1 2400 E 7 1  ATZ  5550100  password 000000
//            1 Man1  manual TAP COM1             ATZ  5550200
//            2 Man2  manual TAP COM1             ATZ  5550300
//            3 Numeric (TAP type, used for numeric pagers)
//   people   Bill 123 Tap1, Sue 456 Man1, Tom 789 Man1, Max 999 Man2,
//            Nora 5551234 numeric (her SystemName names Tap1), Carl on a
//            system that does not exist
class EngineTest : public ::testing::Test {
 public:
  void SetUp() override {
    state_.reset(CreateServerState());
    ASSERT_NE(state_, nullptr);
    ServerState &s = *state_;
    s.hooks.statusHook = RecordStatus;
    s.hooks.idleHook = CountIdle;
    current = this;
    tap1 = AddModemSystem("Tap1", SystemType::Tap, "5550100");
    CopyField(s.config.systems[tap1].tapPassWord, sizeof s.config.systems[tap1].tapPassWord,
              "000000");
    man1 = AddModemSystem("Man1", SystemType::TapM, "5550200");
    man2 = AddModemSystem("Man2", SystemType::TapM, "5550300");
    numeric = AddModemSystem("Numeric", SystemType::Tap, "5550400");
    AddPerson(s, "Bill", "123", "Tap1", PagerType::Alphanumeric);
    AddPerson(s, "Sue", "456", "Man1", PagerType::Alphanumeric);
    AddPerson(s, "Tom", "789", "Man1", PagerType::Alphanumeric);
    AddPerson(s, "Max", "999", "Man2", PagerType::Alphanumeric);
    AddPerson(s, "Nora", "5551234", "Tap1", PagerType::Numeric);
    AddPerson(s, "Carl", "777", "Nowhere", PagerType::Alphanumeric);
  }

  void TearDown() override {
    current = nullptr;
    SetLogFileName(nullptr);
  }

  ServerState &S() { return *state_; }

  int AddModemSystem(const char *name, SystemType type, const char *phone) {
    ServerState &s = S();
    int i = AddSystem(s, name, 230);
    SystemEntry &e = s.config.systems[i];
    CopyField(e.port, sizeof e.port, "COM1");
    CopyField(e.modemInitString, sizeof e.modemInitString, "ATZ");
    CopyField(e.systemPhoneNumber, sizeof e.systemPhoneNumber, phone);
    e.baud = 2400;
    e.parity = 'E';
    e.dataBits = 7;
    e.stopBits = StopBits::One;
    e.systemType = type;
    return i;
  }

  // Queues a page as a client would (no "Queued" log line).
  void Queue(const char *recipient, const char *message) {
    ASSERT_GE(QueuePage(S(), recipient, message, false), 0) << recipient;
  }

  int Waiting() {
    std::lock_guard<CheckedMutex> hold(S().nowLock);
    return (S().now.writeIndex - S().now.readIndex + kNowSlots) % kNowSlots;
  }

  std::string HeadName() {
    std::lock_guard<CheckedMutex> hold(S().nowLock);
    if (S().now.readIndex == S().now.writeIndex) return "";
    return S().now.items[S().now.readIndex].name;
  }

  // The log written so far.
  std::string Log() { return scratch_.Read("log.txt"); }

  int64_t Ms() { return clock_.MonotonicMs(); }

  // The modem part every call starts with: init string, then the dial.
  void ModemAnswers(const char *phone, const char *connect = "CONNECT 2400\r\n") {
    line.Expect("ATZ\r", "OK\r\n").Expect(std::string("ATDT ") + phone + "\r", connect);
  }

  static void RecordStatus(const char *text) {
    if (current == nullptr) return;
    current->statuses.push_back(text);
    if (current->abortOnStatus == text) current->S().abortFlag.store(1);
  }
  static int CountIdle() {
    if (current != nullptr) {
      ++current->idleSteps;
      if (current->onIdle) current->onIdle();
    }
    return 0;
  }

  static inline EngineTest *current = nullptr;

  ScratchDir scratch_;
  ScopedCwd cwd_{scratch_.Path()};
  FakeClock clock_{LocalTimeOf(1996, 12, 10, 14, 5)};
  ScopedClock scopedClock_{&clock_};
  FakeLine line;
  ScopedFakeSerial serial_{&line};
  std::unique_ptr<ServerState, StateDeleter> state_;

  int tap1 = -1, man1 = -1, man2 = -1, numeric = -1;
  std::vector<std::string> statuses;  // every StatusHook text, in order
  std::string abortOnStatus;          // raise AbortFlag when this status comes
  long idleSteps = 0;                 // IdleHook calls
  std::function<void()> onIdle;       // run at every IdleHook
};

// Counts non-overlapping occurrences of part in text.
inline int Count(const std::string &text, const std::string &part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
    ++n;
  return n;
}
