// Tests of numeric paging over the fake modem line: the dial string and
// its digits, the system "Numeric", the 20-second wait, and the calls
// that page nobody (busy port, BUSY, NO DIALTONE) keeping the page.
#include "engine/numeric.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/dispatch.h"
#include "tests/engine/engine_fixture.h"

namespace {

class NumericDelivery : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    CopyField(S().config.systems[numeric].port, sizeof S().config.systems[numeric].port, "COM4");
    CopyField(S().config.systems[numeric].modemInitString,
              sizeof S().config.systems[numeric].modemInitString, "ATZ4");
  }
};

TEST_F(NumericDelivery, DialsThePageIdThenTheMessageDigits) {
  struct Case {
    const char *message;
    const char *dial;
  };
  const Case cases[] = {
      {"12-34 call me", "ATDT 5551234,,,,,1234\r"},
      {"no digits at all", "ATDT 5551234,,,,,\r"},
  };
  for (const Case &c : cases) {
    FakeLine fresh;
    ScopedFakeSerial serial(&fresh);
    fresh.Expect("ATZ4\r", "OK\r\n");
    Queue("Nora", c.message);
    int64_t start = Ms();
    EXPECT_EQ(SendNextPage(S()), 0) << c.message;
    const std::string written = fresh.Written();
    // The dial string, the 20 s wait, then a CR that ends the attempt.
    ASSERT_EQ(written, std::string("ATZ4\r") + c.dial + "\r") << c.message;
    const auto times = fresh.WriteTimes();
    EXPECT_GE(times.back() - times[written.size() - 2], kNumericWaitMs);
    EXPECT_LT(Ms() - start, kNumericWaitMs + 5000);  // no 1500 ms call-end pause needed
    // Every numeric pager goes out through the system named "Numeric",
    // though Nora's own SystemName names Tap1.
    EXPECT_EQ(serial.PortsOpened(), std::vector<std::string>{"COM4"});
    EXPECT_EQ(Waiting(), 0);
  }
  EXPECT_EQ(Count(Log(), "Paged: Nora"), 2);
}

TEST_F(NumericDelivery, MoreThanThirtyNineDigitsSendsTheFirstThirtyNine) {
  line.Expect("ATZ4\r", "OK\r\n");
  const std::string digits = "1234567890123456789012345678901234567890123";  // 43
  Queue("Nora", digits.c_str());
  EXPECT_EQ(SendNextPage(S()), 0);
  EXPECT_NE(line.Written().find("ATDT 5551234,,,,," + digits.substr(0, 39) + "\r"),
            std::string::npos);
  EXPECT_NE(Log().find("Numeric page to Nora: 4 digits dropped, the first 39 sent"),
            std::string::npos);
  EXPECT_NE(Log().find("Paged: Nora"), std::string::npos);
}

TEST_F(NumericDelivery, BusyOrDeadLineKeepsThePageQueued) {
  for (const char *answer : {"BUSY", "NO DIALTONE"}) {
    FakeLine fresh;
    ScopedFakeSerial serial(&fresh);
    fresh.Expect("ATZ4\r", "OK\r\n")
        .Expect(",,,,,42\r", std::string("\r\n") + answer + "\r\n", 4000);
    Queue("Nora", "42");
    int64_t start = Ms();
    EXPECT_EQ(SendNextPage(S()), 1) << answer;
    EXPECT_LT(Ms() - start, kNumericWaitMs);  // the answer ends the wait
    EXPECT_EQ(Waiting(), 1) << answer;
    EXPECT_NE(Log().find(std::string("Error - Numeric page not sent (") + answer + "): Nora"),
              std::string::npos);
    ClearNowQueue(S());
  }
  EXPECT_EQ(Log().find("Paged"), std::string::npos);
}

TEST_F(NumericDelivery, PortThatCannotBeOpenedKeepsThePage) {
  line.RefuseOpens(1, SerialOpenError::Locked);
  Queue("Nora", "42");
  EXPECT_EQ(SendNextPage(S()), 1);
  EXPECT_EQ(Waiting(), 1);
  EXPECT_EQ(HeadName(), "Nora");
  EXPECT_EQ(Log(), "");

  line.Expect("ATZ4\r", "OK\r\n");  // the next pass gets the port
  EXPECT_EQ(SendNextPage(S()), 0);
  EXPECT_EQ(Waiting(), 0);
  EXPECT_NE(Log().find("Paged: Nora"), std::string::npos);
}

TEST_F(NumericDelivery, AbortDuringTheWaitEndsTheCallWithoutPaged) {
  line.Expect("ATZ4\r", "OK\r\n");
  onIdle = [this] {
    if (line.Written().find(",,,,,42\r") != std::string::npos) S().abortFlag.store(1);
  };
  Queue("Nora", "42");
  int64_t start = Ms();
  EXPECT_EQ(DispatchPass(S()), 0);
  EXPECT_LT(Ms() - start, 5000);
  EXPECT_EQ(Waiting(), 0);  // DispatchPass cleared the queue
  EXPECT_EQ(Log().find("Paged"), std::string::npos);
}

}  // namespace
