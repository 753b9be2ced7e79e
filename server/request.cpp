/*
 * Converts PageRequest records to and from the fixed-offset little-endian wire layout declared in
 * request.h, and fills a record's due date and time from clients' date and time texts.
 * EncodePageRequest writes each head field at its offset, then the message and its zero byte.
 * DecodePageRequest reads the fields back, trusting the declared message length only as far as the
 * received bytes reach. ParseDateAndTime writes into the record only after every number has
 * parsed.
 */
#include "server/request.h"

#include <cstring>

#include "common/bytes.h"
#include "common/number.h"
#include "common/text.h"

size_t EncodePageRequest(const PageRequest &request, uint8_t *out, size_t capacity) {
  // The full 16088-byte record is zero-filled, so a smaller buffer is refused even when the
  // message is short.
  if (capacity < kRequestRecordSize) return 0;
  std::memset(out, 0, kRequestRecordSize);
  // At most 15999 characters, so the zero byte written at kOffMessage + messageLength still lies
  // inside the 16088-byte record.
  size_t messageLength = BoundedLength(request.message, kRequestMaxMessage);
  PutLe16(out + kOffVersion, static_cast<uint16_t>(request.version));
  PutLe16(out + kOffCommand, static_cast<uint16_t>(request.command));
  PutLe16(out + kOffTiming, static_cast<uint16_t>(request.timing));
  PutLe16(out + kOffOption, static_cast<uint16_t>(request.option));
  PutLe16(out + kOffMessageLength, static_cast<uint16_t>(messageLength));
  PutLe32(out + kOffMinute, static_cast<uint32_t>(request.minute));
  out[kOffHour] = request.hour;
  out[kOffDay] = request.day;
  out[kOffMonth] = request.month;
  PutLe16(out + kOffYear, request.year);
  CopyField(reinterpret_cast<char *>(out + kOffName), kRequestNameCapacity, request.name);
  std::memcpy(out + kOffMessage, request.message, messageLength);
  out[kOffMessage + messageLength] = 0;
  // Head, message and zero byte: a message "hi" gives 88 + 2 + 1 = 91 bytes.
  return kOffMessage + messageLength + 1;
}

int DecodePageRequest(const uint8_t *data, size_t length, PageRequest *request) {
  std::memset(request, 0, sizeof *request);
  // The record was zero-filled above, so a refused input leaves it all zeros.
  if (data == nullptr || length < kRequestHeadSize) return 1;
  request->version = static_cast<int16_t>(GetLe16(data + kOffVersion));
  request->command = static_cast<int16_t>(GetLe16(data + kOffCommand));
  request->timing = static_cast<int16_t>(GetLe16(data + kOffTiming));
  request->option = static_cast<int16_t>(GetLe16(data + kOffOption));
  request->messageLength = static_cast<int16_t>(GetLe16(data + kOffMessageLength));
  request->minute = static_cast<int32_t>(GetLe32(data + kOffMinute));
  request->hour = data[kOffHour];
  request->day = data[kOffDay];
  request->month = data[kOffMonth];
  request->year = GetLe16(data + kOffYear);
  // The name field may arrive without its NUL: CopyFieldN stops at the
  // field's end and terminates.
  CopyFieldN(request->name, sizeof request->name, reinterpret_cast<const char *>(data + kOffName),
             kRequestNameCapacity);
  // The sender declares the message length; believe it only as far as the
  // bytes that actually arrived.
  size_t declared = request->messageLength < 0 ? 0 : static_cast<size_t>(request->messageLength);
  // Cannot wrap, because length is at least kRequestHeadSize here.
  size_t available = length - kRequestHeadSize;
  size_t take = declared < available ? declared : available;
  // For example, a declared length of 500 with only 100 bytes received takes 100.
  if (take > kRequestMessageCapacity) take = kRequestMessageCapacity;
  CopyFieldN(request->message, sizeof request->message,
             reinterpret_cast<const char *>(data + kOffMessage), take);
  // Recounted from the copy, so a zero byte inside the received message shortens messageLength to
  // the text before it.
  request->messageLength = static_cast<int16_t>(std::strlen(request->message));
  return 0;
}

int ParseDateAndTime(const char *date, const char *time, PageRequest *request) {
  if (date == nullptr || time == nullptr) return 1;
  // "12-25-24" has '-' as its third character and is read with hyphens; any other text is read
  // with slashes.
  const char separator = (std::strlen(date) >= 3 && date[2] == '-') ? '-' : '/';
  long month = 0, day = 0, year = 0, hour = 0, minute = 0;
  const char *p = date;
  // Each range matches the field's type (255 for the byte fields, 65535 for the year), so the
  // casts below cannot truncate.
  if (ParseLeadingDecimalAfterSpace(&p, 0, 255, &month) != 0 || *p++ != separator) return 1;
  if (ParseLeadingDecimalAfterSpace(&p, 0, 255, &day) != 0 || *p++ != separator) return 1;
  if (ParseLeadingDecimalAfterSpace(&p, 0, 65535, &year) != 0 || *p != '\0') return 1;
  p = time;
  if (ParseLeadingDecimalAfterSpace(&p, 0, 255, &hour) != 0 || *p++ != ':') return 1;
  if (ParseLeadingDecimalAfterSpace(&p, 0, 2147483647L, &minute) != 0 || *p != '\0') return 1;
  // Assigned only after all five numbers parsed, which keeps request unchanged on failure.
  request->month = static_cast<uint8_t>(month);
  request->day = static_cast<uint8_t>(day);
  request->year = static_cast<uint16_t>(year);
  request->hour = static_cast<uint8_t>(hour);
  request->minute = static_cast<int32_t>(minute);
  return 0;
}
