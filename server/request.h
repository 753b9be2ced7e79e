// server/request.h - the PageRequest record that clients send over
// \PIPE\PAGED: an 88-byte little-endian head followed by the message and
// its zero byte.  Encoded and decoded field by field at fixed offsets;
// never by copying a struct.  Also reads the date and time texts of the
// clients' -a and -d options into the record.
//
// Threads: stateless; any thread.  Writes no part of ServerState.
// Errors: EncodePageRequest returns the byte count to send (0 when the
// output buffer is too small); DecodePageRequest and ParseDateAndTime
// return 0 for success and 1 for failure.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kRequestHeadSize = 88;
constexpr size_t kRequestMessageCapacity = 16000;
constexpr size_t kRequestRecordSize = kRequestHeadSize + kRequestMessageCapacity;  // 16088
constexpr size_t kRequestNameCapacity = 32;
constexpr size_t kRequestMaxMessage = 15999;  // longest message a record carries
constexpr size_t kClientMessageCut = 15998;   // clients cut texts of 16000+ to this

// Field offsets.
constexpr size_t kOffVersion = 0;
constexpr size_t kOffCommand = 2;
constexpr size_t kOffTiming = 4;
constexpr size_t kOffOption = 6;
constexpr size_t kOffMessageLength = 44;
constexpr size_t kOffMinute = 47;
constexpr size_t kOffHour = 51;
constexpr size_t kOffDay = 52;
constexpr size_t kOffMonth = 53;
constexpr size_t kOffYear = 54;
constexpr size_t kOffName = 56;
constexpr size_t kOffMessage = 88;
static_assert(kOffName + kRequestNameCapacity == kRequestHeadSize, "head is 88 bytes");

enum PageCommand : int16_t {
  kCommandPage = 0,
  kCommandPageKnownName = 1,
  kCommandPageAsGiven = 2,
  kCommandShowLog = 3,
  kCommandShowQueues = 4,
  kCommandDeleteAt = 5,
};

enum PageTiming : int16_t {
  kTimingNow = 0,
  kTimingAtTime = 1,
  kTimingInMinutes = 2,
};

// The decoded record.
struct PageRequest {
  int16_t version;        // always 1
  int16_t command;        // PageCommand
  int16_t timing;         // PageTiming
  int16_t option;         // ShowLog block index, ShowQueues list type
  int16_t messageLength;  // message characters, without the zero byte
  int32_t minute;         // minute, or minutes to wait for InMinutes
  uint8_t hour;
  uint8_t day;
  uint8_t month;
  uint16_t year;                              // as the user wrote it
  char name[kRequestNameCapacity];            // recipient, NUL-terminated
  char message[kRequestMessageCapacity + 1];  // NUL-terminated
};

// Encodes request into out (capacity >= kRequestRecordSize), zero-filling
// everything first.  The message written is request.message cut to
// kRequestMaxMessage characters, and messageLength is written as that
// length.  Returns the number of bytes to send (message length + 89).
size_t EncodePageRequest(const PageRequest &request, uint8_t *out, size_t capacity);

// Decodes length received bytes.  The message is taken from offset 88 up
// to the declared messageLength, clamped to the bytes actually received
// (a negative length counts as 0); it is always NUL-terminated.  Returns
// 0, or 1 when fewer than kRequestHeadSize bytes were given (request
// zero-filled).
int DecodePageRequest(const uint8_t *data, size_t length, PageRequest *request);

// Reads a date text ("M-D-Y" with hyphens when its third character is
// '-', else "M/D/Y" with slashes) and a time text ("H:M") into the
// month, day, year, hour and minute of request, the year exactly as
// written.  Returns 0, or 1 when either text does not parse completely
// or a number is out of its field's range (request unchanged then).
int ParseDateAndTime(const char *date, const char *time, PageRequest *request);
