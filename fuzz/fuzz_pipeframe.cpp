// Feeds an arbitrary byte stream to the reader of remote pipe messages
// (the TCP form of a pipe: a 4-byte little-endian length, then the
// bytes), as paged reads a client and a client reads paged's replies.
// Input: one byte choosing the reader's buffer size (1 to 256 bytes),
// then the stream.  The stream goes through a real socket pair to
// pipeio::ReceiveFrame, and every message it reads is checked against a
// plain reading of the same bytes in memory: result code, byte count,
// bytes, and whether the stream was left at a message boundary.
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "common/bytes.h"
#include "fuzz/fuzz_support.h"
#include "platform/pipe_io.h"

namespace {

constexpr size_t kMaxStream = 60000;  // fits the socket buffer: the write never waits
constexpr int kMaxMessages = 64;      // enough to walk any stream that fits

// What reading one message from data[*at, size) must give, as the
// framing defines it.
struct Expected {
  int rc;
  size_t got;
  bool inStep;
};

Expected ReadInMemory(const uint8_t *data, size_t size, size_t *at, size_t capacity) {
  size_t left = size - *at;
  if (left == 0) return {kPipeBroken, 0, true};  // end of stream between messages
  if (left < 4) return {kPipeBroken, 0, false};
  size_t length = GetLe32(data + *at);
  if (length > kPipeMaxFrame) return {kPipeBroken, 0, false};
  if (length == 0) return {kPipeBroken, 0, true};  // read like an empty packet
  if (left - 4 < length) return {kPipeBroken, 0, false};
  size_t keep = length < capacity ? length : capacity;
  *at += 4;
  return {keep < length ? kPipeMoreData : kPipeOk, keep, true};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzSetUpOnce();
  if (size < 1 || size - 1 > kMaxStream) return 0;
  size_t capacity = static_cast<size_t>(data[0]) + 1;
  const uint8_t *stream = data + 1;
  size_t length = size - 1;

  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
  if (send(pair[0], stream, length, MSG_NOSIGNAL) != static_cast<ssize_t>(length)) std::abort();
  shutdown(pair[0], SHUT_WR);

  uint8_t buffer[256];
  size_t at = 0;
  for (int i = 0; i < kMaxMessages; ++i) {
    size_t start = at;
    Expected want = ReadInMemory(stream, length, &at, capacity);
    size_t got = 12345;
    bool inStep = !want.inStep;
    std::memset(buffer, 0xA5, sizeof buffer);
    // Everything was written before: a wait would be a fault, and 121 says so.
    int rc =
        pipeio::ReceiveFrame(pair[1], buffer, capacity, &got, pipeio::DeadlineAfter(5000), &inStep);
    if (rc != want.rc || got != want.got || inStep != want.inStep) std::abort();
    if (got > 0 && std::memcmp(buffer, stream + at, got) != 0) std::abort();
    for (size_t b = capacity; b < sizeof buffer; ++b) {
      if (buffer[b] != 0xA5) std::abort();  // written past the caller's buffer
    }
    if (rc != kPipeOk && rc != kPipeMoreData) break;  // the reader closes the connection
    at = start + 4 + GetLe32(stream + start);
  }
  close(pair[0]);
  close(pair[1]);
  return 0;
}
