// Tests of the serial port layer against the in-process fake line: the
// expected-text rules, time-outs, what stays in the ring, the drain
// bound, the order of the close, and the reader thread's ring.
#include "engine/serial.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/engine/engine_fixture.h"

namespace {

// Opens COM1 on the fake line for every test. TearDown closes it unless the test already closed it
// and set port to null, so no port is closed twice.
class SerialTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    port = PortOpen(S(), "COM1");
    ASSERT_NE(port, nullptr);
  }
  void TearDown() override {
    if (port != nullptr) PortClose(port);
    EngineTest::TearDown();
  }
  SerialPort *port = nullptr;
};

// Caret examples with the 0x3F mask: m is 0x6D, which gives 0x2D. M is 0x4D, which gives 0x0D. [
// is 0x5B, which gives 0x1B. The high-bit row is CONNECT with bit 7 set on each byte, for example
// 0xC3 becomes 0x43, C.
TEST_F(SerialTest, ExpectedTextRules) {
  struct Row {
    const char *what;
    std::string expected;
    std::string received;
    int result;
  } rows[] = {
      {"caret M is CR", "OK^M", "xxOK\r", 0},
      {"caret [ is ESC", "^[[p^M", "\x1b[p\r", 0},
      {"caret m is 0x2D: the mask is 0x3F", "A^mB", "A-B", 0},
      {"caret m is not CR", "A^mB", "A\rB", 1},
      {"a caret at the end stands for NUL", "Z^", std::string("Z\0", 2), 0},
      {"high bit stripped (7-bit line with parity)", "CONNECT", "\xC3\xCF\xCE\xCE\xC5\xC3\xD4", 0},
      {"match anywhere in the stream", "ID=", "garbage ID= more", 0},
      {"no partial match", "CONNECT", "CONNEC", 1},
      {"case matters", "OK", "ok", 1},
  };
  // Draining after each row keeps leftovers from matching the next row's pattern.
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    line.Send(row.received);
    EXPECT_EQ(PortWaitFor(port, row.expected.c_str(), 1), row.result);
    PortDrain(port);
  }
}

// Patterns are cut to their first 100 characters, so the 50 trailing z's never have to arrive.
// With only 99 a's, the cut prefix is not complete and the wait times out.
TEST_F(SerialTest, OnlyTheFirstHundredPatternCharactersCount) {
  std::string hundred(100, 'a');
  // 150 expected characters: the first 100 arriving is a match.
  line.Send("b" + hundred);
  EXPECT_EQ(PortWaitFor(port, (hundred + std::string(50, 'z')).c_str(), 1), 0);
  // 99 of them are not.
  line.Send(std::string(99, 'a'));
  EXPECT_EQ(PortWaitFor(port, (hundred + "z").c_str(), 1), 1);
}

// An empty pattern returns 0 without waiting or consuming. The OK sent before is still there for
// the next wait.
TEST_F(SerialTest, EmptyPatternSucceedsAtOnceAndReadsNothing) {
  line.Send("OK");
  int64_t before = Ms();
  EXPECT_EQ(PortWaitFor(port, "", 5), 0);
  EXPECT_EQ(Ms(), before);
  EXPECT_EQ(PortWaitFor(port, "OK", 1), 0);
}

// A match consumes bytes only up to its end. The rest stay queued, so the second wait finds ID=
// without the clock moving.
TEST_F(SerialTest, BytesAfterTheMatchStayForTheNextWait) {
  line.Send("CONNECT 2400\r\nID=");
  EXPECT_EQ(PortWaitFor(port, "CONNECT", 40), 0);
  int64_t before = Ms();
  EXPECT_EQ(PortWaitFor(port, "ID=", 1), 0);
  EXPECT_EQ(Ms(), before) << "ID= was already there; no time passes";
}

// Ms() is the fixture's clock, so these waits take no real time. A time-out ends after its full
// length, late by at most one idle step.
TEST_F(SerialTest, TimeOutIsNeverEarlyAndNotMuchLate) {
  for (int seconds : {1, 10, 40}) {
    SCOPED_TRACE(seconds);
    int64_t start = Ms();
    EXPECT_EQ(PortWaitFor(port, "NEVER", seconds), 1);
    int64_t waited = Ms() - start;
    EXPECT_GT(waited, seconds * 1000);
    EXPECT_LE(waited, seconds * 1000 + kIdleStepMs);
  }
  // Text arriving just inside the time-out is seen; just after is not.
  line.Send("CONNECT", 39990);
  EXPECT_EQ(PortWaitFor(port, "CONNECT", 40), 0);
  line.Send("CONNECT", 40100);
  EXPECT_EQ(PortWaitFor(port, "CONNECT", 40), 1);
}

// A byte comes back with timedOut at 0. Silence returns 0 with timedOut at 1 after more than the
// 500 ms. A null port returns -1.
TEST_F(SerialTest, ReadCharTimed) {
  int timedOut = -1;
  line.Send("A");
  EXPECT_EQ(PortReadCharTimed(port, 500, &timedOut), 'A');
  EXPECT_EQ(timedOut, 0);
  int64_t start = Ms();
  EXPECT_EQ(PortReadCharTimed(port, 500, &timedOut), 0);
  EXPECT_EQ(timedOut, 1);
  EXPECT_GT(Ms() - start, 500);
  EXPECT_EQ(PortReadCharTimed(nullptr, 500, &timedOut), -1);
}

// The last byte arrives at 300 ms, and 500 ms of silence after it puts the end past 800 ms.
TEST_F(SerialTest, DrainEndsAtHalfASecondOfSilenceOrAfterTenSeconds) {
  line.Send("abc");
  line.Send("d", 300);
  int64_t start = Ms();
  PortDrain(port);
  EXPECT_GT(Ms() - start, 800) << "500 ms of silence after the last byte at 300 ms";
  EXPECT_EQ(line.Unread(), 0u);

  // A line that never falls silent: a byte every 100 ms for a minute.
  for (int i = 1; i <= 600; ++i) line.Send("x", i * 100L);
  start = Ms();
  PortDrain(port);
  int64_t took = Ms() - start;
  EXPECT_GE(took, kDrainLimitMs);
  EXPECT_LT(took, kDrainLimitMs + 600);
  EXPECT_GT(line.Unread(), 400u);
}

// abortReference points the port at the state's abort flag. While the flag is set, a wait fails at
// once and the reader leaves the device alone. Clearing it lets the same OK match.
TEST_F(SerialTest, AbortEndsAWaitAndTheReaderTakesNothing) {
  S().abortFlag.store(1);
  port->abortReference.store(&S().abortFlag);
  line.Send("OK");
  int64_t start = Ms();
  EXPECT_EQ(PortWaitFor(port, "OK", 10), 1);
  EXPECT_EQ(Ms(), start);
  EXPECT_EQ(line.Unread(), 2u) << "the reader leaves the device alone while aborted";
  S().abortFlag.store(0);
  EXPECT_EQ(PortWaitFor(port, "OK", 10), 0);
}

// Pause passes time in idle steps on the fake clock. 1500 ms must take at least 30 of them and end
// within 1 ms of the requested time.
TEST_F(SerialTest, PauseIsIdleStepsThroughTheClock) {
  long before = idleSteps;
  int64_t start = Ms();
  Pause(S(), 1500);
  EXPECT_GT(Ms() - start, 1500);
  EXPECT_LE(Ms() - start, 1501);
  EXPECT_GE(idleSteps - before, 30);
}

// Writes reach the line in order. A null port or null text is refused with 1 by every call shown.
TEST_F(SerialTest, WritesReachTheLineAndNoPortIsRefused) {
  EXPECT_EQ(PortWrite(port, "ATZ\r"), 0);
  EXPECT_EQ(PortWriteChar(port, '\r'), 0);
  EXPECT_EQ(line.Written(), "ATZ\r\r");
  EXPECT_EQ(PortWrite(nullptr, "x"), 1);
  EXPECT_EQ(PortWrite(port, nullptr), 1);
  EXPECT_EQ(PortWriteChar(nullptr, 'x'), 1);
  EXPECT_EQ(PortWaitFor(nullptr, "x", 1), 1);
  EXPECT_EQ(PortClose(nullptr), 1);
  EXPECT_EQ(PortSetLine(nullptr, 2400, 'E', 7, StopBits::One), 1);
}

// Pending counts 4, 3 and 1 take three polls before the output queue reads empty. DTR drops after
// those polls plus the hang-up delay, measured from the write, and the close comes after that.
TEST_F(SerialTest, CloseDrainsOutputWaits600MsThenDropsDtrThenCloses) {
  PortWrite(port, "ATH\r");
  int64_t written = Ms();
  line.SetOutputPending({4, 3, 1});  // three polls before the queue is empty
  ASSERT_EQ(PortClose(port), 0);
  port = nullptr;

  std::vector<std::string> order;
  int64_t dtrDown = -1;
  for (const FakeLine::Event &e : line.Events()) {
    order.push_back(e.what);
    if (e.what == "dtr down") dtrDown = e.ms;
  }
  EXPECT_EQ(order, (std::vector<std::string>{"open", "dtr up", "dtr down", "close"}));
  EXPECT_EQ(dtrDown - written, 3 * kCloseOutputPollMs + kCloseHangUpDelayMs);
}

// 1000 polls that always report 5 bytes pending never empty the queue. The close gives up after
// kCloseOutputLimitMs and still hangs up and returns 0.
TEST_F(SerialTest, CloseGivesUpOnAnOutputQueueThatNeverEmpties) {
  line.SetOutputPending(std::vector<int>(1000, 5));
  int64_t start = Ms();
  ASSERT_EQ(PortClose(port), 0);
  port = nullptr;
  EXPECT_LE(Ms() - start, kCloseOutputLimitMs + kCloseOutputPollMs + kCloseHangUpDelayMs);
}

// SetLineResult(2) makes the device report failure, and PortSetLine returns that value unchanged.
// Both settings show up as line events, the failed one too.
TEST_F(SerialTest, LineSettingsReachTheDevice) {
  EXPECT_EQ(PortSetLine(port, 9600, 'N', 8, StopBits::Two), 0);
  line.SetLineResult(2);
  EXPECT_EQ(PortSetLine(port, 9600, 'N', 8, StopBits::OneAndHalf), 2);
  std::vector<std::string> lines;
  for (const FakeLine::Event &e : line.Events())
    if (e.what.rfind("line", 0) == 0) lines.push_back(e.what);
  EXPECT_EQ(lines, (std::vector<std::string>{"line 9600 N 8 2", "line 9600 N 8 1.5"}));
}

// The reader thread and the consumer hand bytes over through the ring:
// every byte arrives once and in order, across many wraps of the ring.
// (Named Concurrent so that it also runs under ThreadSanitizer.)
class SerialConcurrentTest : public SerialTest {};

// Byte values cycle modulo 251, so a byte that was skipped or read twice lands on a different
// value from the one expected.
TEST_F(SerialConcurrentTest, RingHandOverKeepsEveryByteInOrder) {
  const int rounds = 12;
  const int perRound = 9000;  // more than half the ring: the indices wrap
  uint32_t next = 0;
  for (int round = 0; round < rounds; ++round) {
    std::string chunk;
    for (int i = 0; i < perRound; ++i) chunk.push_back(static_cast<char>((next + i) % 251));
    line.Send(chunk);
    for (int i = 0; i < perRound; ++i) {
      int timedOut = 0;
      int byte = PortReadCharTimed(port, 1000, &timedOut);
      ASSERT_EQ(timedOut, 0) << "round " << round << " byte " << i;
      ASSERT_EQ(byte, static_cast<int>((next + i) % 251)) << "round " << round << " byte " << i;
    }
    next += perRound;
  }
}

}  // namespace
