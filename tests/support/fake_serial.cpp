/*
 * Implements the scripted line behind a device factory: every device the factory opens forwards
 * its calls to one shared FakeLine, which records writes with their times, checks each written
 * byte against the next script step's trigger, and queues replies as bytes stamped with a ready
 * time on the clock seam's millisecond counter. Reads and availability count only bytes whose
 * ready time has passed, so delayed replies appear as the clock advances. All line state sits
 * behind one mutex, and the Locked helpers expect it to be held already.
 */
#include "tests/support/fake_serial.h"

#include <chrono>
#include <cstdio>

#include "common/clock.h"

namespace {

// Holds only a pointer to the shared line; destroying the device logs "close", so each accepted
// open is paired with a close event once the engine drops the device.
class FakeDevice final : public SerialDevice {
 public:
  explicit FakeDevice(FakeLine *line) : line_(line) {}
  ~FakeDevice() override { line_->Record("close"); }

  int SetLine(int32_t baud, char parity, int dataBits, StopBits stopBits) override {
    char text[64];
    const char *stop = stopBits == StopBits::One ? "1" : stopBits == StopBits::Two ? "2" : "1.5";
    std::snprintf(text, sizeof text, "line %ld %c %d %s", static_cast<long>(baud),
                  parity != 0 ? parity : '-', dataBits, stop);
    line_->Record(text);
    return line_->LineResult();
  }
  int WaitReadable(int ms) override { return line_->WaitReadable(ms) ? 1 : 0; }
  int InputPending() override { return line_->Available(); }
  int Read(uint8_t *buffer, size_t capacity) override { return line_->Read(buffer, capacity); }
  // Always reports 0, whatever length was written.
  int Write(const uint8_t *data, size_t length) override {
    line_->Write(data, length);
    return 0;
  }
  void SetModemLines(bool up) override { line_->Record(up ? "dtr up" : "dtr down"); }
  // Each poll consumes one count queued by SetOutputPending; once they run out, every poll reports
  // 0.
  int OutputPending() override { return line_->NextOutputPending(); }

 private:
  FakeLine *line_;
};

}  // namespace

// Running the script here lets a step fire at once when its trigger was already written, or when
// its trigger is empty and the previous step has fired.
FakeLine &FakeLine::Expect(const std::string &trigger, const std::string &reply, long delayMs) {
  std::lock_guard<std::mutex> hold(mutex_);
  steps_.push_back(Step{trigger, reply, delayMs});
  RunScriptLocked();
  return *this;
}

void FakeLine::Reset() {
  std::lock_guard<std::mutex> hold(mutex_);
  steps_.clear();
  nextStep_ = 0;
  matchFrom_ = 0;
  written_.clear();
  writeTimes_.clear();
  input_.clear();
  events_.clear();
  lineResult_ = 0;
  refuseOpens_ = 0;
  outputPending_.clear();
}

void FakeLine::Send(const std::string &bytes, long delayMs) {
  std::lock_guard<std::mutex> hold(mutex_);
  SendLocked(bytes, delayMs);
}

// Ready time is the clock seam's current count plus the delay: at 1000 ms with a 500 ms delay, the
// bytes become readable once MonotonicMs reaches 1500.
void FakeLine::SendLocked(const std::string &bytes, long delayMs) {
  int64_t ready = CurrentClock().MonotonicMs() + delayMs;
  for (char c : bytes) input_.push_back(Pending{ready, static_cast<uint8_t>(c)});
  readable_.notify_all();
}

// Steps fire strictly in order, each searching only past the previous match, so text written once
// cannot satisfy two steps; the loop goes on so consecutive steps whose triggers are already
// present all fire together.
void FakeLine::RunScriptLocked() {
  while (nextStep_ < steps_.size()) {
    const Step &step = steps_[nextStep_];
    size_t at = written_.find(step.trigger, matchFrom_);
    if (at == std::string::npos) return;
    // Trigger "ATZ" found at offset 4 moves the search start to 7.
    matchFrom_ = at + step.trigger.size();
    ++nextStep_;
    SendLocked(step.reply, step.delayMs);
  }
}

std::string FakeLine::Written() {
  std::lock_guard<std::mutex> hold(mutex_);
  return written_;
}

std::vector<int64_t> FakeLine::WriteTimes() {
  std::lock_guard<std::mutex> hold(mutex_);
  return writeTimes_;
}

std::vector<FakeLine::Event> FakeLine::Events() {
  std::lock_guard<std::mutex> hold(mutex_);
  return events_;
}

size_t FakeLine::StepsDone() {
  std::lock_guard<std::mutex> hold(mutex_);
  return nextStep_;
}

size_t FakeLine::Unread() {
  std::lock_guard<std::mutex> hold(mutex_);
  return input_.size();
}

void FakeLine::SetLineResult(int result) {
  std::lock_guard<std::mutex> hold(mutex_);
  lineResult_ = result;
}

void FakeLine::RefuseOpens(int count, SerialOpenError error) {
  std::lock_guard<std::mutex> hold(mutex_);
  refuseOpens_ = count;
  refuseError_ = error;
}

void FakeLine::SetOutputPending(const std::vector<int> &counts) {
  std::lock_guard<std::mutex> hold(mutex_);
  outputPending_.assign(counts.begin(), counts.end());
}

// Each refusal uses up one of the count: after RefuseOpens(2), two opens fail and the third
// succeeds.
bool FakeLine::TakeOpen(SerialOpenError *error) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (refuseOpens_ > 0) {
    --refuseOpens_;
    if (error != nullptr) *error = refuseError_;
    events_.push_back(Event{"open refused", CurrentClock().MonotonicMs()});
    return false;
  }
  events_.push_back(Event{"open", CurrentClock().MonotonicMs()});
  return true;
}

void FakeLine::Record(const std::string &what) {
  std::lock_guard<std::mutex> hold(mutex_);
  events_.push_back(Event{what, CurrentClock().MonotonicMs()});
}

// The script is rerun after every byte, so a reply is queued as soon as its trigger's last byte
// arrives, even mid-buffer; all bytes of one call share one timestamp.
void FakeLine::Write(const uint8_t *data, size_t length) {
  std::lock_guard<std::mutex> hold(mutex_);
  int64_t now = CurrentClock().MonotonicMs();
  for (size_t i = 0; i < length; ++i) {
    written_.push_back(static_cast<char>(data[i]));
    writeTimes_.push_back(now);
    RunScriptLocked();
  }
}

// Counts only the ready bytes at the front of the queue, stopping at the first byte not yet due,
// so a due byte queued behind it is not counted.
int FakeLine::AvailableLocked() {
  int64_t now = CurrentClock().MonotonicMs();
  int count = 0;
  for (const Pending &p : input_) {
    if (p.readyMs > now) break;
    ++count;
  }
  return count;
}

int FakeLine::Available() {
  std::lock_guard<std::mutex> hold(mutex_);
  return AvailableLocked();
}

// Hands out bytes in queue order up to capacity, stopping at the first one not yet due; returns 0
// when nothing is due.
int FakeLine::Read(uint8_t *buffer, size_t capacity) {
  std::lock_guard<std::mutex> hold(mutex_);
  int64_t now = CurrentClock().MonotonicMs();
  size_t got = 0;
  while (got < capacity && !input_.empty() && input_.front().readyMs <= now) {
    buffer[got++] = input_.front().byte;
    input_.pop_front();
  }
  return static_cast<int>(got);
}

bool FakeLine::WaitReadable(int ms) {
  // Short real-time slices, so bytes that become ready as a fake clock
  // moves are seen soon.
  std::unique_lock<std::mutex> hold(mutex_);
  // The deadline is real time, not the clock seam, so the wait is bounded in real milliseconds
  // even under a FakeClock.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (AvailableLocked() == 0) {
    if (std::chrono::steady_clock::now() >= end) return false;
    // Advancing a FakeClock notifies nobody, so the readiness check is repeated every 2 ms rather
    // than waiting only for a notify.
    readable_.wait_for(hold, std::chrono::milliseconds(2));
  }
  return true;
}

int FakeLine::LineResult() {
  std::lock_guard<std::mutex> hold(mutex_);
  return lineResult_;
}

int FakeLine::NextOutputPending() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (outputPending_.empty()) return 0;
  int count = outputPending_.front();
  outputPending_.pop_front();
  return count;
}

// Installs this object as the process-wide factory until the destructor resets it to null.
ScopedFakeSerial::ScopedFakeSerial(FakeLine *line) : line_(line) {
  SetSerialDeviceFactory(this);
}

ScopedFakeSerial::~ScopedFakeSerial() {
  SetSerialDeviceFactory(nullptr);
}

// The name is recorded before the open is decided, so refused opens are listed too; a null name is
// recorded as an empty string.
std::unique_ptr<SerialDevice> ScopedFakeSerial::Open(const char *portName, SerialOpenError *error) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    ports_.push_back(portName != nullptr ? portName : "");
  }
  // On refusal TakeOpen has already filled *error and logged "open refused".
  if (!line_->TakeOpen(error)) return nullptr;
  return std::make_unique<FakeDevice>(line_);
}

std::vector<std::string> ScopedFakeSerial::PortsOpened() {
  std::lock_guard<std::mutex> hold(mutex_);
  return ports_;
}
