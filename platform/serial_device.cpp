#include "platform/serial_device.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/number.h"
#include "common/text.h"
#include "common/unique_fd.h"

namespace {

std::atomic<SerialDeviceFactory *> installedFactory{nullptr};

constexpr size_t kPathCapacity = PATH_MAX;
constexpr int kLockAttempts = 3;      // a stale lock is replaced, then we try again
constexpr int kWriteStallMs = 10000;  // a device that takes no byte for this long fails the write

// Bit rates termios can set.
struct RateEntry {
  int32_t baud;
  speed_t speed;
};
constexpr RateEntry kRates[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800},
};

bool SpeedOf(int32_t baud, speed_t *speed) {
  for (const RateEntry &rate : kRates) {
    if (rate.baud == baud) {
      *speed = rate.speed;
      return true;
    }
  }
  return false;
}

// The lock folder: VIREO_LOCK_DIR when set and not empty, else /var/lock.
const char *LockFolder() {
  const char *folder = std::getenv("VIREO_LOCK_DIR");
  return folder != nullptr && folder[0] != '\0' ? folder : "/var/lock";
}

// The pid written in a lock file (ASCII, blanks before it), or 0 when the
// file cannot be read or holds no number.
long LockOwner(const char *lockPath) {
  UniqueFd fd(::open(lockPath, O_RDONLY | O_NOCTTY | O_CLOEXEC));
  if (!fd.Valid()) return 0;
  char text[32] = {};
  ssize_t got = ::read(fd.Get(), text, sizeof text - 1);
  if (got <= 0) return 0;
  text[got] = '\0';
  return LeadingDecimalOr0(text, 0, INT_MAX);
}

bool ProcessAlive(long pid) {
  if (pid <= 0) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// A termios device: a serial port, a USB modem, a pseudo-terminal.
class TermiosDevice final : public SerialDevice {
 public:
  TermiosDevice(UniqueFd fd, const char *devicePath, bool lockTaken)
      : fd_(std::move(fd)), lockTaken_(lockTaken) {
    CopyField(devicePath_, sizeof devicePath_, devicePath);
  }

  ~TermiosDevice() override {
    // The device first, the lock file last: the lock covers every moment
    // the device is held.  The exclusive-use mark stays with the device
    // after the last close (a pseudo-terminal keeps it), so it is cleared
    // first: otherwise only root could open the port again.
    if (fd_.Valid()) ::ioctl(fd_.Get(), TIOCNXCL);
    fd_.Reset();
    if (lockTaken_) ReleaseSerialLock(devicePath_);
  }

  int SetLine(int32_t baud, char parity, int dataBits, StopBits stopBits) override {
    struct termios tio {};
    speed_t speed = B0;
    if (!SpeedOf(baud, &speed) || ::tcgetattr(fd_.Get(), &tio) != 0) return kLineRateRefused;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    if (::tcsetattr(fd_.Get(), TCSANOW, &tio) != 0) return kLineRateRefused;
    lineSpeed_ = speed;

    tcflag_t size = 0;
    switch (dataBits) {
      case 5:
        size = CS5;
        break;
      case 6:
        size = CS6;
        break;
      case 7:
        size = CS7;
        break;
      case 8:
        size = CS8;
        break;
      default:
        return kLineFramingRefused;
    }
    tcflag_t parityBits = 0;
    switch (parity) {
      case 'O':
        parityBits = PARENB | PARODD;
        break;
      case 'E':
        parityBits = PARENB;
        break;
      case 'M':
        parityBits = PARENB | CMSPAR | PARODD;
        break;
      case 'S':
        parityBits = PARENB | CMSPAR;
        break;
      default:
        parityBits = 0;
        break;  // 'N' and anything else: no parity
    }
    tcflag_t stopBit = 0;
    switch (stopBits) {
      case StopBits::One:
        stopBit = 0;
        break;
      case StopBits::Two:
        stopBit = CSTOPB;
        break;
      case StopBits::OneAndHalf:
        return kLineFramingRefused;  // no termios form
    }
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    tio.c_cflag |= size | parityBits | stopBit;
    if (::tcsetattr(fd_.Get(), TCSANOW, &tio) != 0) {
      // A pseudo-terminal (the modem simulator) carries bytes, not bits on
      // a wire: Linux keeps it at 8 bits without parity, and some kernels
      // refuse other framings.  Nothing can be framed wrongly there.
      return PseudoTerminal() ? 0 : kLineFramingRefused;
    }
    return 0;
  }

  int WaitReadable(int ms) override {
    struct pollfd p {};
    p.fd = fd_.Get();
    p.events = POLLIN;
    int n = ::poll(&p, 1, ms);
    return n > 0 ? 1 : 0;
  }

  int InputPending() override {
    int count = 0;
    if (::ioctl(fd_.Get(), FIONREAD, &count) != 0) return 0;
    return count;
  }

  int Read(uint8_t *buffer, size_t capacity) override {
    ssize_t got = ::read(fd_.Get(), buffer, capacity);
    if (got >= 0) return static_cast<int>(got);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    return -1;
  }

  int Write(const uint8_t *data, size_t length) override {
    size_t done = 0;
    while (done < length) {
      ssize_t put = ::write(fd_.Get(), data + done, length - done);
      if (put > 0) {
        done += static_cast<size_t>(put);
        continue;
      }
      if (put < 0 && errno == EINTR) continue;
      if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return 1;
      // The output queue is full: wait until it takes bytes again, but not
      // for ever (a line nobody reads).
      struct pollfd p {};
      p.fd = fd_.Get();
      p.events = POLLOUT;
      if (::poll(&p, 1, kWriteStallMs) <= 0) return 1;
    }
    return 0;
  }

  void SetModemLines(bool up) override {
    int lines = TIOCM_DTR | TIOCM_RTS;
    struct termios tio {};
    bool haveTio = ::tcgetattr(fd_.Get(), &tio) == 0;
    if (up) {
      // A port hung up by an earlier close may still stand at B0.
      if (haveTio && cfgetospeed(&tio) == B0) {
        cfsetospeed(&tio, lineSpeed_);
        cfsetispeed(&tio, lineSpeed_);
        ::tcsetattr(fd_.Get(), TCSANOW, &tio);
      }
      ::ioctl(fd_.Get(), TIOCMBIS, &lines);  // refused by a pseudo-terminal: fine
    } else {
      ::ioctl(fd_.Get(), TIOCMBIC, &lines);
      if (haveTio) {
        cfsetospeed(&tio, B0);
        ::tcsetattr(fd_.Get(), TCSANOW, &tio);
      }
    }
  }

  // Unix98 pseudo-terminal slaves have the major numbers 136 to 143.
  bool PseudoTerminal() {
    struct stat st {};
    if (::fstat(fd_.Get(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    unsigned int deviceMajor = major(st.st_rdev);
    return deviceMajor >= 136 && deviceMajor <= 143;
  }

  int OutputPending() override {
    int count = 0;
    if (::ioctl(fd_.Get(), TIOCOUTQ, &count) != 0) return 0;
    return count;
  }

  // Raw 8-bit line, no echo, no line editing, modem-control lines ignored
  // for reading, non-blocking reads.  Keeps the speed unless it is B0.
  int MakeRaw() {
    struct termios tio {};
    if (::tcgetattr(fd_.Get(), &tio) != 0) return 1;
    speed_t speed = cfgetospeed(&tio);
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (speed == B0) speed = B9600;
    lineSpeed_ = speed;
    cfsetospeed(&tio, speed);
    cfsetispeed(&tio, speed);
    return ::tcsetattr(fd_.Get(), TCSANOW, &tio) == 0 ? 0 : 1;
  }

 private:
  UniqueFd fd_;
  char devicePath_[kPathCapacity] = {};
  bool lockTaken_;
  speed_t lineSpeed_ = B9600;  // restored when DTR is raised after a B0 hang-up
};

std::unique_ptr<SerialDevice> OpenTermios(const char *portName, SerialOpenError *error) {
  SerialOpenError ignored = SerialOpenError::None;
  if (error == nullptr) error = &ignored;
  char path[kPathCapacity];
  if (SerialDevicePath(portName, path, sizeof path) != 0) {
    *error = SerialOpenError::BadName;
    return nullptr;
  }
  bool taken = false;
  int lock = AcquireSerialLock(path, &taken);
  if (lock != 0) {
    *error = lock == kSerialLockBusy ? SerialOpenError::Locked : SerialOpenError::LockFailed;
    return nullptr;
  }
  // From here the device owns the lock: every way out releases it.
  UniqueFd fd(::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.Valid()) {
    int openErrno = errno;
    if (taken) ReleaseSerialLock(path);
    *error = openErrno == EBUSY ? SerialOpenError::InUse : SerialOpenError::OpenFailed;
    return nullptr;
  }
  if (!::isatty(fd.Get())) {
    if (taken) ReleaseSerialLock(path);
    *error = SerialOpenError::OpenFailed;
    return nullptr;
  }
  if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
    fd.Reset();
    if (taken) ReleaseSerialLock(path);
    *error = SerialOpenError::InUse;
    return nullptr;
  }
  ::ioctl(fd.Get(), TIOCEXCL);
  auto device = std::make_unique<TermiosDevice>(std::move(fd), path, taken);
  device->MakeRaw();
  *error = SerialOpenError::None;
  return device;
}

}  // namespace

int SerialDevicePath(const char *portName, char *dest, size_t capacity) {
  if (capacity > 0) dest[0] = '\0';
  if (portName == nullptr || capacity == 0) return 1;
  if (portName[0] == '/') {
    if (CopyField(dest, capacity, portName) != 0) {
      dest[0] = '\0';
      return 1;
    }
    return 0;
  }
  if ((portName[0] == 'C' || portName[0] == 'c') && (portName[1] == 'O' || portName[1] == 'o') &&
      (portName[2] == 'M' || portName[2] == 'm')) {
    long number = 0;
    if (ParseDecimal(portName + 3, 1, 256, &number) != 0) return 1;
    int written = std::snprintf(dest, capacity, "/dev/ttyS%ld", number - 1);
    if (written < 0 || static_cast<size_t>(written) >= capacity) {
      dest[0] = '\0';
      return 1;
    }
    return 0;
  }
  return 1;
}

int SerialLockPath(const char *devicePath, char *dest, size_t capacity) {
  if (capacity > 0) dest[0] = '\0';
  if (devicePath == nullptr || capacity == 0) return 1;
  // A link such as /dev/modem locks the device it points at, so every name
  // of one device shares one lock.
  char resolved[kPathCapacity];
  const char *path = ::realpath(devicePath, resolved) != nullptr ? resolved : devicePath;
  if (std::strncmp(path, "/dev/", 5) == 0) {
    path += 5;
  } else {
    while (*path == '/') ++path;
  }
  char name[kPathCapacity];
  if (CopyField(name, sizeof name, path) != 0 || name[0] == '\0') return 1;
  for (char *c = name; *c != '\0'; ++c) {
    if (*c == '/') *c = '_';
  }
  int written = std::snprintf(dest, capacity, "%s/LCK..%s", LockFolder(), name);
  if (written < 0 || static_cast<size_t>(written) >= capacity) {
    dest[0] = '\0';
    return 1;
  }
  return 0;
}

int AcquireSerialLock(const char *devicePath, bool *taken) {
  *taken = false;
  struct stat folder {};
  if (::stat(LockFolder(), &folder) != 0 || !S_ISDIR(folder.st_mode)) return 0;

  char lockPath[kPathCapacity];
  if (SerialLockPath(devicePath, lockPath, sizeof lockPath) != 0) return kSerialLockFailed;

  // The lock is written whole into a file of our own and then linked to
  // its name, so nobody ever reads a half-written lock of ours.
  char tempPath[kPathCapacity];
  int written = std::snprintf(tempPath, sizeof tempPath, "%s/LTMP.%ld", LockFolder(),
                              static_cast<long>(::getpid()));
  if (written < 0 || static_cast<size_t>(written) >= sizeof tempPath) return kSerialLockFailed;
  char content[16];
  std::snprintf(content, sizeof content, "%10ld\n", static_cast<long>(::getpid()));
  {
    UniqueFd temp(::open(tempPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!temp.Valid()) return kSerialLockFailed;
    size_t length = std::strlen(content);
    bool ok = ::write(temp.Get(), content, length) == static_cast<ssize_t>(length);
    if (!temp.Close() || !ok) {
      ::unlink(tempPath);
      return kSerialLockFailed;
    }
  }

  int result = kSerialLockFailed;
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    if (::link(tempPath, lockPath) == 0) {
      *taken = true;
      result = 0;
      break;
    }
    if (errno != EEXIST) break;
    long owner = LockOwner(lockPath);
    if (ProcessAlive(owner)) {
      result = kSerialLockBusy;  // also when the owner is this process: the port is in use
      break;
    }
    // Stale: its process is gone (or it names none).  Replace it.
    if (::unlink(lockPath) != 0 && errno != ENOENT) break;
  }
  ::unlink(tempPath);
  return result;
}

void ReleaseSerialLock(const char *devicePath) {
  char lockPath[kPathCapacity];
  if (SerialLockPath(devicePath, lockPath, sizeof lockPath) != 0) return;
  if (LockOwner(lockPath) == static_cast<long>(::getpid())) ::unlink(lockPath);
}

std::unique_ptr<SerialDevice> OpenSerialDevice(const char *portName, SerialOpenError *error) {
  SerialDeviceFactory *factory = installedFactory.load(std::memory_order_acquire);
  if (factory != nullptr) return factory->Open(portName, error);
  return OpenTermios(portName, error);
}

void SetSerialDeviceFactory(SerialDeviceFactory *factory) {
  installedFactory.store(factory, std::memory_order_release);
}
