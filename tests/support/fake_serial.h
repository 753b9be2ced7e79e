// tests/support/fake_serial.h - an in-process modem line for engine
// tests: a fake serial device (installed behind platform/serial_device.h)
// whose other end is a scripted terminal played byte by byte.
//
// The script is a list of steps: each waits until the engine has written
// its trigger text (looked for in what was written since the previous
// step matched), then makes its reply readable, at once or after a delay
// measured on the clock seam's millisecond counter (so with a FakeClock a
// delayed reply appears when the engine's waits have advanced the time
// far enough).  Everything the engine writes is recorded with the time it
// was written, and so are the opens, line settings, modem-control changes
// and closes, with their times.
//
// Threads: the engine's delivering thread writes and its reader thread
// reads at the same time; every member is safe for that.  Install the
// factory while no port is open.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/serial_device.h"

class FakeLine {
 public:
  // One event on the line, in order.
  struct Event {
    std::string what;  // "open", "line 2400 E 7 1", "dtr up", "dtr down", "close"
    int64_t ms;        // clock seam's millisecond counter at the time
  };

  // Script: when the engine has written trigger (since the last step
  // matched), reply becomes readable delayMs later.  An empty trigger
  // fires as soon as the step before it has.  Returns *this to chain.
  FakeLine &Expect(const std::string &trigger, const std::string &reply, long delayMs = 0);

  // Forgets the script, what was written and read, the events and the
  // settings: a fresh line for the next case of a table.
  void Reset();

  // Makes bytes readable now (or delayMs from now).
  void Send(const std::string &bytes, long delayMs = 0);

  // What the engine wrote, all of it.
  std::string Written();
  // The clock's millisecond count at which each written byte was written.
  std::vector<int64_t> WriteTimes();
  // Events so far.
  std::vector<Event> Events();
  // Steps of the script that have fired.
  size_t StepsDone();
  // Bytes made readable and not yet read by the engine.
  size_t Unread();

  // What SetLine answers (0 by default).
  void SetLineResult(int result);
  // How many opens to refuse with error before accepting (0: none).
  void RefuseOpens(int count, SerialOpenError error = SerialOpenError::InUse);
  // Output-queue counts the device reports on successive polls, then 0.
  void SetOutputPending(const std::vector<int> &counts);

  // Device side (called by the fake device).
  bool TakeOpen(SerialOpenError *error);
  void Record(const std::string &what);
  void Write(const uint8_t *data, size_t length);
  int Read(uint8_t *buffer, size_t capacity);
  int Available();
  bool WaitReadable(int ms);
  int LineResult();
  int NextOutputPending();

 private:
  struct Step {
    std::string trigger;
    std::string reply;
    long delayMs;
  };
  struct Pending {
    int64_t readyMs;
    uint8_t byte;
  };
  void RunScriptLocked();
  void SendLocked(const std::string &bytes, long delayMs);
  int AvailableLocked();

  std::mutex mutex_;
  std::condition_variable readable_;
  std::vector<Step> steps_;
  size_t nextStep_ = 0;
  size_t matchFrom_ = 0;  // written bytes before this were used by earlier steps
  std::string written_;
  std::vector<int64_t> writeTimes_;
  std::deque<Pending> input_;
  std::vector<Event> events_;
  int lineResult_ = 0;
  int refuseOpens_ = 0;
  SerialOpenError refuseError_ = SerialOpenError::InUse;
  std::deque<int> outputPending_;
};

// Installs a factory for the scope of a test: every port opened reaches
// line (whatever its name); the names asked for are recorded.
class ScopedFakeSerial : public SerialDeviceFactory {
 public:
  explicit ScopedFakeSerial(FakeLine *line);
  ~ScopedFakeSerial() override;
  std::unique_ptr<SerialDevice> Open(const char *portName, SerialOpenError *error) override;
  std::vector<std::string> PortsOpened();

 private:
  FakeLine *line_;
  std::mutex mutex_;
  std::vector<std::string> ports_;
};
