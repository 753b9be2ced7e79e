#include "server/page_form.h"

#include <cstdint>
#include <memory>
#include <new>

#include "common/config.h"
#include "common/number.h"
#include "common/text.h"
#include "server/request.h"

namespace {

// The next blank-separated word of text from *cursor into dest.  Returns
// 0, or 1 when there is none.
int NextWord(const char **cursor, char *dest, size_t capacity) {
  const char *p = *cursor;
  while (*p == ' ') ++p;
  if (*p == '\0') return 1;
  const char *start = p;
  while (*p != '\0' && *p != ' ') ++p;
  CopyFieldN(dest, capacity, start, static_cast<size_t>(p - start));
  *cursor = p;
  return 0;
}

// Fills the command, timing and date fields of request for form.
// Returns 0, or 1 when an AtTime or Delete form's date and time cannot
// be read.
int FillTiming(const PageForm &form, PageRequest *request) {
  switch (form.timing) {
    case FormTiming::Now:
      break;
    case FormTiming::InMinutes:
      request->command = kCommandPage;
      request->timing = kTimingInMinutes;
      request->minute = static_cast<int32_t>(LeadingDecimalOr0(form.minutes, INT32_MIN, INT32_MAX));
      return 0;
    case FormTiming::AtTime:
    case FormTiming::Delete: {
      // "MM-DD-YY HH:MM": the first word is the date, the second the time.
      char date[64] = "";
      char time[64] = "";
      const char *cursor = form.dateTime != nullptr ? form.dateTime : "";
      if (NextWord(&cursor, date, sizeof date) != 0) return 1;
      if (NextWord(&cursor, time, sizeof time) != 0) return 1;
      if (ParseDateAndTime(date, time, request) != 0) return 1;
      const bool at = form.timing == FormTiming::AtTime;
      request->command = at ? kCommandPage : kCommandDeleteAt;
      request->timing = at ? kTimingAtTime : 0;
      return 0;
    }
  }
  // Now, and any value the form should not hold: a page now.
  request->command = kCommandPage;
  request->timing = kTimingNow;
  return 0;
}

// Builds and sends the request; carryGroups: a group's name is carried
// as well as a person's.
int BuildAndSend(ServerState &s, const PageForm &form, bool carryGroups) {
  std::unique_ptr<PageRequest> request(new (std::nothrow) PageRequest());
  std::unique_ptr<uint8_t[]> record(new (std::nothrow) uint8_t[kRequestRecordSize]);
  if (request == nullptr || record == nullptr) return 1;
  request->version = 1;

  // Only a person's name is carried, spelt as in page.ini; a group or a
  // pager ID typed in the form leaves the name empty, and the server
  // answers with its "Invalid name" reply.
  int person = FindNameByName(s.config, form.recipient);
  if (person >= 0) {
    CopyField(request->name, sizeof request->name,
              s.config.names[static_cast<size_t>(person)].name);
  } else if (carryGroups) {
    int group = FindGroupByName(s.config, form.recipient);
    if (group >= 0) {
      CopyField(request->name, sizeof request->name,
                s.config.groups[static_cast<size_t>(group)].groupName);
    }
  }
  CopyField(request->message, sizeof request->message, form.message);
  if (FillTiming(form, request.get()) != 0) return 1;

  size_t length = EncodePageRequest(*request, record.get(), kRequestRecordSize);
  if (length == 0) return 1;
  if (s.hooks.sendRequestHook != nullptr) {
    s.hooks.sendRequestHook(static_cast<int>(length), record.get());
  }
  return 0;
}

}  // namespace

int BuildAndSendRequest(ServerState &s, const PageForm &form) {
  return BuildAndSend(s, form, false);
}

int BuildAndSendRequestWithGroups(ServerState &s, const PageForm &form) {
  return BuildAndSend(s, form, true);
}
