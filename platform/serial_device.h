// platform/serial_device.h - the serial device under the engine's serial
// port: open for exclusive use with a UUCP lock file, line settings,
// reads, writes, the modem-control lines and the output queue.
//
// A Port value of page.ini names the device: "COMn" is /dev/ttyS<n-1>, a
// value beginning with '/' is a device path used as it is (a USB modem, a
// pseudo-terminal).  OpenSerialDevice opens it the way a modem must be
// shared on Linux: first the lock file LCK..<name> in the lock folder
// (VIREO_LOCK_DIR, else /var/lock) holding our pid as ten right-aligned
// characters and a line feed (a lock of a live other process refuses the
// open, a stale lock of a dead one is replaced), then the device with
// O_NOCTTY and O_NONBLOCK, TIOCEXCL and an flock.  Closing releases the
// device first and the lock file last, so the lock covers the whole time
// the device is held.
//
// Tests install a factory (SetSerialDeviceFactory) so the engine talks
// to an in-process terminal instead of a device; the factory sees every
// open of any port.
//
// Threads: one SerialDevice is used by two threads at once, the engine's
// reader thread (WaitReadable, Read, InputPending) and the delivering
// thread (everything else; also InputPending).  Implementations must be
// safe for exactly that split.  The factory is installed while no port is
// open.  Writes no part of ServerState.
//
// Errors: 0 success, non-zero failure, as said at each routine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/config.h"

// Results of SerialDevice::SetLine.
constexpr int kLineRateRefused = 1;     // the bit rate was refused
constexpr int kLineFramingRefused = 2;  // data bits, parity or stop bits were refused

// Results of AcquireSerialLock.
constexpr int kSerialLockBusy = 1;    // a live process holds the lock
constexpr int kSerialLockFailed = 2;  // the lock file could not be made

class SerialDevice {
 public:
  virtual ~SerialDevice() = default;

  // Sets speed and framing.  parity is 'N', 'O', 'E', 'M' or 'S' (any
  // other character: none).  Returns 0 done, kLineRateRefused, or
  // kLineFramingRefused (1.5 stop bits always is: termios has no
  // form for it; data bits other than 5 to 8 too).  On failure the line
  // keeps its earlier settings.  A pseudo-terminal takes any framing
  // termios can express: it has no bits on a wire to frame.
  // (Bit rates: the standard ones from 50 to 460800.)
  virtual int SetLine(int32_t baud, char parity, int dataBits, StopBits stopBits) = 0;

  // Waits at most ms milliseconds of real time until input may be read.
  // Returns 1 when input is (probably) there, 0 after the wait.  Only the
  // reader thread calls it; it measures no time-out of the design.
  virtual int WaitReadable(int ms) = 0;

  // Bytes received by the device and not yet read (0 when unknown).
  virtual int InputPending() = 0;

  // Reads what is there without waiting, at most capacity bytes.  Returns
  // the count (0 when nothing was there) or -1 when the device failed.
  virtual int Read(uint8_t *buffer, size_t capacity) = 0;

  // Writes length bytes (waiting while the output queue is full).
  // Returns 0 when all were accepted, 1 otherwise.
  virtual int Write(const uint8_t *data, size_t length) = 0;

  // up: raises DTR and RTS.  !up: drops them and sets the output speed to
  // B0, the POSIX hang-up, which the other side of a pseudo-terminal sees
  // (a pseudo-terminal refuses the modem-control calls; not an error).
  virtual void SetModemLines(bool up) = 0;

  // Bytes written and not yet sent (0 when unknown).
  virtual int OutputPending() = 0;
};

// What a device open failed on (for the debug line; the engine treats
// every failure the same: the port cannot be opened).
enum class SerialOpenError {
  None = 0,
  BadName,     // the Port value names no device
  Locked,      // a live process holds the lock file
  LockFailed,  // the lock file could not be made
  OpenFailed,  // the device is missing or refused
  InUse,       // the device is held for exclusive use by another user
};

// Opens portName for exclusive use (see the top of this file), or
// through the installed factory.  Returns the device, or null with
// *error set (error may be null).
std::unique_ptr<SerialDevice> OpenSerialDevice(const char *portName, SerialOpenError *error);

// A test's stand-in for OpenSerialDevice.  nullptr restores the real
// devices.  Not owned.
class SerialDeviceFactory {
 public:
  virtual ~SerialDeviceFactory() = default;
  virtual std::unique_ptr<SerialDevice> Open(const char *portName, SerialOpenError *error) = 0;
};
void SetSerialDeviceFactory(SerialDeviceFactory *factory);

// The device path of a Port value: "COMn" gives /dev/ttyS<n-1>, a value
// beginning with '/' is used as it is.  Returns 0, or 1 (dest empty) when
// the value names no device or does not fit.
int SerialDevicePath(const char *portName, char *dest, size_t capacity);

// The lock file of a device path: <lock folder>/LCK..<path after /dev/,
// further '/' written as '_'>.  Returns 0, or 1 when it does not fit.
int SerialLockPath(const char *devicePath, char *dest, size_t capacity);

// Takes the lock file of devicePath for this process.  Returns 0 when we
// hold it (a stale lock of a dead process was replaced), kSerialLockBusy
// when a live process holds it (this one included), kSerialLockFailed
// when it could not be made.  A lock folder that does
// not exist takes no lock and returns 0 (nobody can share the convention
// there).  *taken tells whether a file was made (to be released).
int AcquireSerialLock(const char *devicePath, bool *taken);

// Removes the lock file of devicePath when it holds our pid.
void ReleaseSerialLock(const char *devicePath);
