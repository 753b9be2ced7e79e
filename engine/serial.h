// engine/serial.h - the serial port of the paging engine: one open modem
// port with its reader thread and 16000-byte receive ring, writes with
// the debug trace, the waits for expected text, pauses and the hang-up.
//
// A SerialPort lives for one delivery: PortOpen makes it (device opened
// through platform/serial_device.h, lock file included, reader thread
// started, DTR and RTS raised), PortClose ends it (output drained, 600 ms,
// DTR and RTS dropped with the B0 hang-up, device closed, reader joined,
// lock file removed) and frees it.
//
// Threads: per port two threads.  The delivering thread (paged's main
// thread) calls every routine here; the reader thread, started by
// PortOpen, only moves bytes from the device into the ring.  The ring
// has one writer per index: the reader stores a byte, then publishes the
// write index (release); the consumer reads the write index (acquire),
// takes the byte, then publishes the read index (release), which the
// reader reads (acquire) before it reuses a slot.  A full ring drops the
// bytes that do not fit.
//
// Time: every wait that measures a time-out or a pause goes through the
// clock seam (common/clock.h) in idle steps of at most 50 ms, each
// followed by the program's IdleHook (ServerState hooks.idleHook).  A
// wait on the ring wakes as soon as a byte arrives, and a time-out is
// never declared while bytes the device already holds have not reached
// the ring.  The reader thread's own 50 ms waits are real-time waits on
// the device and call no hook (IdleHook belongs to the delivering
// thread, which in a GUI client is its window thread).
//
// ServerState: the port keeps pointers to s.hooks and to s.abortFlag
// (the abort reference); it writes neither.  Nothing else of the state.
//
// Errors: as the design's table: 0 success, 1 failure (no port, no
// text, time-out, abort); PortSetLine 0/1/2; PortReadCharTimed -1 when the
// port is not open.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "common/config.h"
#include "platform/serial_device.h"
#include "server/state.h"

constexpr int32_t kRxRingSize = 16000;       // receive ring; at most 15999 bytes wait
constexpr size_t kReadChunkSize = 2048;      // one device read of the reader thread
constexpr size_t kReadChunkUsed = 2043;      // bytes read per turn at most
constexpr long kIdleStepMs = 50;             // one idle step
constexpr size_t kWaitPatternMax = 100;      // PortWaitFor matches at most this much
constexpr long kDrainSilenceMs = 500;        // PortDrain ends at this much silence
constexpr long kDrainLimitMs = 10000;        // ... or after this long in all
constexpr long kCloseOutputPollMs = 100;     // PortClose polls the output queue
constexpr long kCloseOutputLimitMs = 10000;  // ... for at most this long
constexpr long kCloseHangUpDelayMs = 600;    // PortClose waits this before dropping DTR

struct SerialPort {
  std::unique_ptr<SerialDevice> device;  // the open device (lock file with it)
  std::atomic<bool> open{false};         // fully open; cleared before the device closes
  bool trace = false;                    // print bytes written and taken (debugMode)
  std::atomic<bool> stop{false};         // tells the reader thread to end
  std::atomic<const std::atomic<uint8_t> *> abortReference{
      nullptr};                         // the caller's AbortFlag, or none
  const LibraryHooks *hooks = nullptr;  // IdleHook after every idle step

  uint8_t rxRing[kRxRingSize] = {};        // receive ring
  uint8_t readChunk[kReadChunkSize] = {};  // reader thread's buffer for one read
  std::atomic<int32_t> writeIndex{0};      // next slot the reader fills (reader writes)
  std::atomic<int32_t> readIndex{0};       // next slot the consumer takes (consumer writes)
  std::thread reader;                      // PortReaderThread

  // Wakes a consumer waiting on an empty ring.  The reader holds it while
  // it moves bytes from the device into the ring, so "nothing at the
  // device and nothing in the ring" is one consistent observation.
  std::mutex wakeMutex;
  std::condition_variable wake;
};

// Opens deviceName (a Port value) for exclusive use, starts the reader
// thread and raises DTR and RTS.  The port's IdleHook is s.hooks'.
// Returns the port, or null when the device is missing, held by another
// user (or its lock file by a live process), or the thread cannot start.
SerialPort *PortOpen(ServerState &s, const char *deviceName);

// Ends the port: stop the reader, wait until the output queue is empty
// (polled every 100 ms, at most 10 s), 600 ms more, drop DTR and RTS
// (B0 hang-up), close the device, join the reader, release the lock file,
// free the record.  Returns 0, or 1 without a port.
int PortClose(SerialPort *port);

// Sets speed and framing.  Returns 0 done, kLineRateRefused (1) the bit
// rate was refused, kLineFramingRefused (2) the framing was refused (also
// for 1.5 stop bits); 1 without a port.  The line keeps its settings.
int PortSetLine(SerialPort *port, int32_t baud, char parity, int dataBits, StopBits stopBits);

// Writes text (without its NUL) in one write.  With trace, prints
// "'<text>'".  Returns 0 (write errors are not reported), 1 without port
// or text.
int PortWrite(SerialPort *port, const char *text);

// As PortWrite, but the trace shows shown instead of text (a log-on whose
// password must not reach the console).
int PortWriteShown(SerialPort *port, const char *text, const char *shown);

// Writes one byte.  With trace, prints "<c>:".  Returns 0, 1 without a
// port.
int PortWriteChar(SerialPort *port, char c);

// Waits up to seconds for expected (caret rule: '^' and the next
// character give that character's code AND 0x3F; at most 100 pattern
// characters), comparing received bytes on their low 7 bits.  Bytes taken
// while waiting are consumed; bytes after the match stay in the ring.
// Returns 0 when the text arrived (an empty pattern at once), 1 on
// time-out (never before seconds * 1000 ms have passed), abort, or no
// port.
int PortWaitFor(SerialPort *port, const char *expected, int seconds);

// As PortWaitFor for several texts at once (at most kWaitAnyMax): waits
// until any of them arrives.  Returns the index of the text seen (the one
// listed first when two end on the same byte), or -1 on time-out, abort,
// or no port.
constexpr int kWaitAnyMax = 8;
int PortWaitForAny(SerialPort *port, const char *const *expected, int count, int seconds);

// The next received byte, waiting in idle steps as long as it takes (or
// until the port is closed or aborted: then -1).  With trace, prints
// "<c>:".
int PortReadChar(SerialPort *port);

// The next received byte with *timedOut 0, or 0 with *timedOut 1 when
// more than ms milliseconds passed first; -1 when the port is not open.
int PortReadCharTimed(SerialPort *port, long ms, int *timedOut);

// Discards input until 500 ms pass without a byte, or 10 s in all (a
// line that never falls silent must not hold the engine).  Returns 0, 1
// when the port is not open.
int PortDrain(SerialPort *port);

// Idle steps until more than ms milliseconds have passed; AbortFlag does
// not shorten it.  Returns 0.
int Pause(ServerState &s, long ms);

// One idle step of the delivering thread: at most 50 ms through the
// clock seam (sooner when a byte reaches port's ring; port may be null),
// then IdleHook.
void IdleStep(const LibraryHooks *hooks, SerialPort *port);

// Bytes waiting in the ring (for the engine's own waits).
int32_t PortBytesWaiting(const SerialPort *port);
