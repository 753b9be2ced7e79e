#include "tests/support/requests.h"

#include <memory>

#include "common/text.h"

std::vector<uint8_t> EncodeRequest(const PageRequest &request) {
  std::vector<uint8_t> out(kRequestRecordSize);
  out.resize(EncodePageRequest(request, out.data(), out.size()));
  return out;
}

std::vector<uint8_t> EncodeRequest(const RequestFields &fields) {
  // PageRequest holds 16 KB of message: on the heap, not a thread's stack.
  auto request = std::make_unique<PageRequest>();
  request->version = 1;
  request->command = fields.command;
  request->timing = fields.timing;
  request->option = fields.option;
  request->minute = fields.minute;
  request->hour = fields.hour;
  request->day = fields.day;
  request->month = fields.month;
  request->year = fields.year;
  CopyField(request->name, sizeof request->name, fields.name);
  CopyField(request->message, sizeof request->message, fields.message);
  return EncodeRequest(*request);
}
