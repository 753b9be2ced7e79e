#include "engine/serial.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>

#include "common/check.h"
#include "common/clock.h"

namespace {

constexpr int kReaderCatchUpSteps = 20;  // real-time steps a consumer waits for the reader

int32_t NextIndex(int32_t index) {
  return index + 1 >= kRxRingSize ? 0 : index + 1;
}

// Consumer side: is the ring empty?  The write index is the reader's, so
// it is read with acquire: the bytes before it are then visible.
bool RingEmpty(const SerialPort &port) {
  return port.readIndex.load(std::memory_order_relaxed) ==
         port.writeIndex.load(std::memory_order_acquire);
}

bool AbortRaised(const SerialPort &port) {
  const std::atomic<uint8_t> *flag = port.abortReference.load();
  return flag != nullptr && flag->load() != 0;
}

// Reader side: stores the bytes of one read into the ring.  Bytes that do
// not fit (the consumer is 15999 bytes behind) are lost.
void StoreBytes(SerialPort &port, const uint8_t *bytes, int count) {
  int32_t write = port.writeIndex.load(std::memory_order_relaxed);
  for (int i = 0; i < count; ++i) {
    int32_t next = NextIndex(write);
    if (next == port.readIndex.load(std::memory_order_acquire)) break;  // full
    port.rxRing[write] = bytes[i];
    write = next;
    port.writeIndex.store(write, std::memory_order_release);
  }
}

// The reader thread: moves what the device received into the ring until
// stop is set.  Its waits are real-time waits on the device (they time
// nothing the design prescribes), so it calls neither the clock seam nor
// IdleHook.
void PortReaderThread(SerialPort *port) {
  const auto step = std::chrono::milliseconds(kIdleStepMs);
  while (!port->stop.load(std::memory_order_acquire)) {
    // While AbortFlag is raised the reader takes nothing from the device.
    if (AbortRaised(*port)) {
      std::unique_lock<std::mutex> hold(port->wakeMutex);
      port->wake.wait_for(hold, step);
      continue;
    }
    if (port->device->WaitReadable(static_cast<int>(kIdleStepMs)) == 0) continue;
    int got = 0;
    {
      // Held while the bytes travel from the device to the ring, so a
      // consumer never sees them in neither place.
      std::lock_guard<std::mutex> hold(port->wakeMutex);
      if (port->stop.load(std::memory_order_acquire)) break;
      if (AbortRaised(*port)) continue;
      got = port->device->Read(port->readChunk, kReadChunkUsed);
      if (got > 0) StoreBytes(*port, port->readChunk, got);
    }
    if (got > 0) {
      port->wake.notify_all();
    } else if (got < 0) {
      // A failed device (the other end of a pseudo-terminal went away)
      // reports itself readable at once: do not spin on it.
      std::this_thread::sleep_for(step);
    }
  }
}

// Takes the byte at the read index; the ring must not be empty.
int TakeByte(SerialPort &port) {
  VIREO_CHECK(!RingEmpty(port), "a byte is taken from an empty receive ring");
  int32_t read = port.readIndex.load(std::memory_order_relaxed);
  int byte = port.rxRing[read];
  port.readIndex.store(NextIndex(read), std::memory_order_release);
  if (port.trace) {
    std::fprintf(stdout, "%c:", byte);
    std::fflush(stdout);
  }
  return byte;
}

void TraceText(const SerialPort &port, const char *text) {
  if (!port.trace) return;
  flockfile(stdout);
  std::fputc('\'', stdout);
  std::fputs(text, stdout);
  std::fputc('\'', stdout);
  std::fflush(stdout);
  funlockfile(stdout);
}

// One idle step of at most stepMs (never more than kIdleStepMs).
void IdleStepUpTo(const LibraryHooks *hooks, SerialPort *port, long stepMs) {
  if (stepMs > kIdleStepMs) stepMs = kIdleStepMs;
  if (stepMs < 1) stepMs = 1;
  if (port == nullptr) {
    CurrentClock().SleepMs(stepMs);
  } else {
    std::unique_lock<std::mutex> hold(port->wakeMutex);
    // Bytes the device holds and the reader has not yet moved are not
    // silence: wait for the reader (real time, a second at most) before
    // time is counted.
    for (int turn = 0; turn < kReaderCatchUpSteps && RingEmpty(*port) && !AbortRaised(*port) &&
                       port->open.load() && port->device->InputPending() > 0;
         ++turn) {
      port->wake.wait_for(hold, std::chrono::milliseconds(kIdleStepMs));
    }
    if (RingEmpty(*port)) {
      CurrentClock().WaitFor(port->wake, hold, stepMs, [port] { return !RingEmpty(*port); });
    }
  }
  if (hooks != nullptr && hooks->idleHook != nullptr) hooks->idleHook();
}

// Builds the PortWaitFor pattern: '^' and the next character give that
// character's code AND 0x3F; at most kWaitPatternMax characters.  A caret
// that ends the text gives NUL, as a caret at the end of a script's send
// text does.  Returns the pattern length.
size_t BuildPattern(const char *expected, uint8_t *pattern) {
  size_t length = 0;
  for (const char *c = expected; *c != '\0' && length < kWaitPatternMax; ++c) {
    if (*c == '^') {
      if (c[1] == '\0') {
        pattern[length++] = 0;
        break;
      }
      ++c;
      pattern[length++] = static_cast<uint8_t>(static_cast<unsigned char>(*c) & 0x3F);
    } else {
      pattern[length++] = static_cast<uint8_t>(*c);
    }
  }
  return length;
}

}  // namespace

void IdleStep(const LibraryHooks *hooks, SerialPort *port) {
  IdleStepUpTo(hooks, port, kIdleStepMs);
}

int32_t PortBytesWaiting(const SerialPort *port) {
  if (port == nullptr) return 0;
  int32_t write = port->writeIndex.load(std::memory_order_acquire);
  int32_t read = port->readIndex.load(std::memory_order_relaxed);
  return write >= read ? write - read : write + kRxRingSize - read;
}

SerialPort *PortOpen(ServerState &s, const char *deviceName) {
  SerialPort *port = new (std::nothrow) SerialPort();
  if (port == nullptr) return nullptr;
  SerialOpenError error = SerialOpenError::None;
  port->device = OpenSerialDevice(deviceName, &error);
  if (port->device == nullptr) {
    delete port;
    return nullptr;
  }
  port->hooks = &s.hooks;
  try {
    port->reader = std::thread(PortReaderThread, port);
  } catch (const std::system_error &) {
    delete port;  // closes the device and releases its lock
    return nullptr;
  }
  port->open.store(true);
  port->device->SetModemLines(true);
  return port;
}

int PortClose(SerialPort *port) {
  if (port == nullptr) return 1;
  Clock &clock = CurrentClock();
  port->stop.store(true, std::memory_order_release);
  port->wake.notify_all();

  // Let the modem have every byte written before it hangs up; a queue
  // that never empties (nobody reads the line) is given up after 10 s.
  int64_t start = clock.MonotonicMs();
  while (port->device->OutputPending() > 0 && clock.MonotonicMs() - start < kCloseOutputLimitMs) {
    clock.SleepMs(kCloseOutputPollMs);
  }
  clock.SleepMs(kCloseHangUpDelayMs);
  port->device->SetModemLines(false);

  port->open.store(false);
  // The reader ends within one step of stop; join it before the device
  // goes, so it never uses a closed descriptor.
  if (port->reader.joinable()) port->reader.join();
  port->device.reset();  // the device, then its lock file
  delete port;
  return 0;
}

int PortSetLine(SerialPort *port, int32_t baud, char parity, int dataBits, StopBits stopBits) {
  if (port == nullptr) return 1;
  return port->device->SetLine(baud, parity, dataBits, stopBits);
}

int PortWriteShown(SerialPort *port, const char *text, const char *shown) {
  if (port == nullptr || text == nullptr) return 1;
  port->device->Write(reinterpret_cast<const uint8_t *>(text), std::strlen(text));
  TraceText(*port, shown != nullptr ? shown : text);
  return 0;
}

int PortWrite(SerialPort *port, const char *text) {
  return PortWriteShown(port, text, text);
}

int PortWriteChar(SerialPort *port, char c) {
  if (port == nullptr) return 1;
  uint8_t byte = static_cast<uint8_t>(c);
  port->device->Write(&byte, 1);
  if (port->trace) {
    std::fprintf(stdout, "%c:", c);
    std::fflush(stdout);
  }
  return 0;
}

int PortReadChar(SerialPort *port) {
  if (port == nullptr) return -1;
  while (RingEmpty(*port)) {
    if (!port->open.load() || AbortRaised(*port)) return -1;
    IdleStep(port->hooks, port);
  }
  return TakeByte(*port);
}

int PortReadCharTimed(SerialPort *port, long ms, int *timedOut) {
  if (port == nullptr || !port->open.load()) return -1;
  Clock &clock = CurrentClock();
  int64_t start = clock.MonotonicMs();
  for (;;) {
    if (!RingEmpty(*port)) {
      *timedOut = 0;
      return TakeByte(*port);
    }
    int64_t elapsed = clock.MonotonicMs() - start;
    if (elapsed > ms) break;
    IdleStepUpTo(port->hooks, port, ms - elapsed + 1);
  }
  *timedOut = 1;
  return 0;
}

int PortWaitForAny(SerialPort *port, const char *const *expected, int count, int seconds) {
  if (port == nullptr || expected == nullptr || count <= 0 || count > kWaitAnyMax) return -1;
  uint8_t patterns[kWaitAnyMax][kWaitPatternMax];
  size_t lengths[kWaitAnyMax];
  size_t longest = 0;
  for (int i = 0; i < count; ++i) {
    lengths[i] = BuildPattern(expected[i] != nullptr ? expected[i] : "", patterns[i]);
    if (lengths[i] == 0) return i;  // an empty text is there at once
    if (lengths[i] > longest) longest = lengths[i];
  }

  // The last `longest` bytes received, oldest first.
  uint8_t window[kWaitPatternMax] = {};
  size_t filled = 0;
  Clock &clock = CurrentClock();
  const int64_t limit = int64_t{seconds} * 1000;
  int64_t start = clock.MonotonicMs();
  for (;;) {
    if (AbortRaised(*port)) return -1;
    if (!RingEmpty(*port)) {
      uint8_t byte = static_cast<uint8_t>(TakeByte(*port) & 0x7F);
      if (filled < longest) {
        window[filled++] = byte;
      } else {
        std::memmove(window, window + 1, longest - 1);
        window[longest - 1] = byte;
      }
      for (int i = 0; i < count; ++i) {
        if (filled >= lengths[i] &&
            std::memcmp(window + filled - lengths[i], patterns[i], lengths[i]) == 0) {
          return i;
        }
      }
    } else {
      int64_t elapsed = clock.MonotonicMs() - start;
      IdleStepUpTo(port->hooks, port, elapsed <= limit ? limit - elapsed + 1 : 1);
    }
    if (clock.MonotonicMs() - start > limit) return -1;
  }
}

int PortWaitFor(SerialPort *port, const char *expected, int seconds) {
  return PortWaitForAny(port, &expected, 1, seconds) == 0 ? 0 : 1;
}

int PortDrain(SerialPort *port) {
  if (port == nullptr || !port->open.load()) return 1;
  Clock &clock = CurrentClock();
  int64_t start = clock.MonotonicMs();
  int timedOut = 0;
  while (clock.MonotonicMs() - start < kDrainLimitMs) {
    PortReadCharTimed(port, kDrainSilenceMs, &timedOut);
    if (timedOut) break;
  }
  return 0;
}

int Pause(ServerState &s, long ms) {
  Clock &clock = CurrentClock();
  int64_t start = clock.MonotonicMs();
  for (;;) {
    int64_t elapsed = clock.MonotonicMs() - start;
    if (elapsed > ms) break;
    IdleStepUpTo(&s.hooks, nullptr, ms - elapsed + 1);
  }
  return 0;
}
