// The GUI clients' request builder: a page form becomes one encoded
// request handed to the program's sendRequestHook.
#include "server/page_form.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "server/request.h"
#include "tests/support/directory.h"

namespace {

// Bill is known by pager ID 5551234 and Team groups Ann and Bob, so rows can name a person, a
// group or a bare ID and check which name the request carries.
class PageFormTest : public ::testing::Test {
 protected:
  PageFormTest() : s_(CreateServerState()) {
    AddSystem(*s_, "Tap1", 230);
    AddPerson(*s_, "Bill", "5551234", "Tap1", PagerType::Alphanumeric);
    AddPerson(*s_, "Ann", "111", "Tap1", PagerType::Alphanumeric);
    AddPerson(*s_, "Bob", "222", "Tap1", PagerType::Alphanumeric);
    AddGroup(*s_, "Team", "Ann,Bob,");
  }

  StatePtr s_;
};

// --- BuildAndSendRequest -------------------------------------------------------

std::mutex sentMutex;
// Each request handed to the hook is kept as raw bytes, and sentMutex serialises the appends.
std::vector<std::vector<uint8_t>> sent;

// Installed as sendRequestHook: it copies length bytes from record and returns 0 for success.
int CaptureSend(int length, const uint8_t *record) {
  std::lock_guard<std::mutex> hold(sentMutex);
  sent.emplace_back(record, record + length);
  return 0;
}

// One table row holds the form, the expected return of BuildAndSendRequest, and the fields
// expected after decoding the sent request; name is the carried name, empty when none is carried.
struct BuildRow {
  const char *what;
  PageForm form;
  int result;
  int16_t command, timing;
  const char *name;
  int month, day, year, hour, minute;
};

TEST_F(PageFormTest, BuildAndSendRequestEncodesTheForm) {
  s_->hooks.sendRequestHook = CaptureSend;
  // The rows cover case-insensitive name matching ("bill" is sent as "Bill"), groups and pager IDs
  // sent with an empty name, minutes text that cannot be read becoming 0, dates written with
  // hyphens or slashes and extra spaces, an unknown timing sent as now, and the failures that
  // return 1.
  const std::vector<BuildRow> rows = {
      {"now, name as written in page.ini",
       {"bill", "hi", "", "", FormTiming::Now},
       0,
       kCommandPage,
       kTimingNow,
       "Bill",
       0,
       0,
       0,
       0,
       0},
      {"a group is not carried",
       {"Team", "hi", "", "", FormTiming::Now},
       0,
       kCommandPage,
       kTimingNow,
       "",
       0,
       0,
       0,
       0,
       0},
      {"a pager ID is not carried",
       {"5551234", "hi", "", "", FormTiming::Now},
       0,
       kCommandPage,
       kTimingNow,
       "",
       0,
       0,
       0,
       0,
       0},
      {"in minutes",
       {"Bill", "hi", "90", "", FormTiming::InMinutes},
       0,
       kCommandPage,
       kTimingInMinutes,
       "Bill",
       0,
       0,
       0,
       0,
       90},
      {"unreadable minutes are 0",
       {"Bill", "hi", "soon", "", FormTiming::InMinutes},
       0,
       kCommandPage,
       kTimingInMinutes,
       "Bill",
       0,
       0,
       0,
       0,
       0},
      {"at, hyphens",
       {"Bill", "hi", "", "12-31-96 23:59", FormTiming::AtTime},
       0,
       kCommandPage,
       kTimingAtTime,
       "Bill",
       12,
       31,
       96,
       23,
       59},
      {"at, slashes",
       {"Bill", "hi", "", "  01/02/97   8:05 ", FormTiming::AtTime},
       0,
       kCommandPage,
       kTimingAtTime,
       "Bill",
       1,
       2,
       97,
       8,
       5},
      {"delete",
       {"", "", "", "12-31-96 23:59", FormTiming::Delete},
       0,
       kCommandDeleteAt,
       0,
       "",
       12,
       31,
       96,
       23,
       59},
      {"at without time",
       {"Bill", "hi", "", "12-31-96", FormTiming::AtTime},
       1,
       0,
       0,
       "",
       0,
       0,
       0,
       0,
       0},
      {"delete without date", {"Bill", "", "", "", FormTiming::Delete}, 1, 0, 0, "", 0, 0, 0, 0, 0},
      {"delete with an unreadable date",
       {"Bill", "", "", "tomorrow 8:00", FormTiming::Delete},
       1,
       0,
       0,
       "",
       0,
       0,
       0,
       0,
       0},
      {"other choice sent as now",
       {"Bill", "hi", "", "", static_cast<FormTiming>(9)},
       0,
       kCommandPage,
       kTimingNow,
       "Bill",
       0,
       0,
       0,
       0,
       0},
  };
  for (const BuildRow &row : rows) {
    SCOPED_TRACE(row.what);
    sent.clear();
    ASSERT_EQ(BuildAndSendRequest(*s_, row.form), row.result);
    // A failing row must not reach the hook at all.
    if (row.result != 0) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    const std::vector<uint8_t> &record = sent[0];
    // The encoded record is 89 bytes plus the message text, so "hi" gives 91 bytes and a delete
    // with an empty message gives 89.
    EXPECT_EQ(record.size(), std::strlen(row.form.message) + 89);
    auto back = std::make_unique<PageRequest>();
    // Decoding the captured bytes checks the encoding end to end: version 1, the command and
    // timing codes, and the date fields, which stay 0 unless the row sets them; an in-minutes row
    // carries its count in minute.
    ASSERT_EQ(DecodePageRequest(record.data(), record.size(), back.get()), 0);
    EXPECT_EQ(back->version, 1);
    EXPECT_EQ(back->command, row.command);
    EXPECT_EQ(back->timing, row.timing);
    EXPECT_STREQ(back->name, row.name);
    EXPECT_STREQ(back->message, row.form.message);
    EXPECT_EQ((std::vector<int>{back->month, back->day, back->year, back->hour, back->minute}),
              (std::vector<int>{row.month, row.day, row.year, row.hour, row.minute}));
  }
}

}  // namespace
