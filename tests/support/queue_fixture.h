// tests/support/queue_fixture.h - a ServerState with a small directory
// filled in by hand (no page.ini), run in a scratch folder so that the
// log file and at.dat land there.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/config.h"
#include "common/text.h"
#include "server/state.h"
#include "tests/support/directory.h"
#include "tests/support/scratch.h"

// The directory most tests use:
//   systems  0 Alpha (230), 1 numeric (80, lower case on purpose), 2 Beta (100)
//   people   0 Bill 1234 Alpha alphanumeric
//            1 Ann 5678 numeric pager whose own SystemName is Beta
//            2 Carl 9999 alphanumeric on a system that does not exist
//            3 Dora with PageID "Bill" (another person's name)
//   groups   Team = Bill,Ann   Empty = (none)   Mixed = Bill,Ghost,Ann
class QueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_.reset(CreateServerState());
    ASSERT_NE(state_, nullptr);
    ServerState &s = *state_;
    AddSystem(s, "Alpha", 230);
    AddSystem(s, "numeric", 80);
    AddSystem(s, "Beta", 100);
    AddPerson(s, "Bill", "1234", "Alpha", PagerType::Alphanumeric);
    AddPerson(s, "Ann", "5678", "Beta", PagerType::Numeric);
    AddPerson(s, "Carl", "9999", "Nowhere", PagerType::Alphanumeric);
    AddPerson(s, "Dora", "Bill", "Beta", PagerType::Alphanumeric);
    AddGroup(s, "Team", "Bill,Ann,");
    AddGroup(s, "Empty", "");
    AddGroup(s, "Mixed", "Bill,Ghost,Ann,");
  }

  ServerState &S() { return *state_; }
  std::string Log() const { return scratch_.Read("log.txt"); }

  ScratchDir scratch_;
  ScopedCwd cwd_{scratch_.Path()};
  StatePtr state_;
};

// Occurrences of needle in text.
inline int CountOf(const std::string &text, const std::string &needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++n;
  }
  return n;
}
