// Tests of the modem lock files and the exclusive open on a real
// pseudo-terminal: a lock of a live process keeps the page queued, a
// stale lock is taken over, and the lock goes on every way out of a
// delivery.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "common/unique_fd.h"
#include "engine/dispatch.h"
#include "engine/serial.h"
#include "platform/serial_device.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/process.h"

namespace {

std::string LockText(long pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10ld\n", pid);
  return text;
}

// The pid of a process that has ended and been reaped.
long DeadPid() {
  pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

TEST(SerialNamesTest, PortValuesAndLockNames) {
  ScratchDir dir;
  ScopedEnv lockDir("VIREO_LOCK_DIR", dir.Path());
  struct Row {
    const char *port;
    const char *device;  // "" : names no device
    const char *lock;
  } rows[] = {
      {"COM1", "/dev/ttyS0", "LCK..ttyS0"},
      {"com4", "/dev/ttyS3", "LCK..ttyS3"},
      {"/dev/ttyUSB0", "/dev/ttyUSB0", "LCK..ttyUSB0"},
      {"/dev/vireo/none/x9", "/dev/vireo/none/x9", "LCK..vireo_none_x9"},
      {"COM0", "", ""},
      {"COM", "", ""},
      {"LPT1", "", ""},
      {"ttyS0", "", ""},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.port);
    char device[256];
    EXPECT_EQ(SerialDevicePath(row.port, device, sizeof device), row.device[0] ? 0 : 1);
    EXPECT_STREQ(device, row.device);
    if (row.device[0] == '\0') continue;
    char lock[512];
    ASSERT_EQ(SerialLockPath(device, lock, sizeof lock), 0);
    EXPECT_EQ(std::string(lock), dir.File(row.lock));
  }
}

TEST(SerialLockTest, TakenWhenFreeOrStaleRefusedWhenLiveReleasedOnlyWhenOurs) {
  ScratchDir dir;
  ScopedEnv lockDir("VIREO_LOCK_DIR", dir.Path());
  const char *device = "/dev/vireo-test-line";
  const std::string lockFile = "LCK..vireo-test-line";
  bool taken = false;

  // Free: taken, with our pid in the UUCP form.
  ASSERT_EQ(AcquireSerialLock(device, &taken), 0);
  EXPECT_TRUE(taken);
  EXPECT_EQ(dir.Read(lockFile), LockText(getpid()));
  // Held by us already: the port is in use.
  EXPECT_EQ(AcquireSerialLock(device, &taken), kSerialLockBusy);
  ReleaseSerialLock(device);
  EXPECT_FALSE(dir.Exists(lockFile));

  // Live other owner: refused and left alone.
  Process sleeper;
  ASSERT_TRUE(sleeper.Start("/bin/sleep", {"60"}, dir.Path()));
  dir.Write(lockFile, LockText(sleeper.Pid()));
  EXPECT_EQ(AcquireSerialLock(device, &taken), kSerialLockBusy);
  ReleaseSerialLock(device);
  EXPECT_EQ(dir.Read(lockFile), LockText(sleeper.Pid()));

  // Stale (dead owner, or no pid at all): replaced.
  for (const std::string &stale : {LockText(DeadPid()), std::string("garbage\n")}) {
    dir.Write(lockFile, stale);
    EXPECT_EQ(AcquireSerialLock(device, &taken), 0);
    EXPECT_EQ(dir.Read(lockFile), LockText(getpid()));
    ReleaseSerialLock(device);
  }

  // No lock folder: nobody can share the convention there; no lock.
  ScopedEnv noFolder("VIREO_LOCK_DIR", dir.File("missing"));
  EXPECT_EQ(AcquireSerialLock(device, &taken), 0);
  EXPECT_FALSE(taken);
}

// The engine on a real pseudo-terminal (nobody answers on the other
// side, so every call ends without CONNECT).
class LockFileTest : public EngineTest {
 public:
  void SetUp() override {
    EngineTest::SetUp();
    SetSerialDeviceFactory(nullptr);  // the real devices
    master_.Reset(posix_openpt(O_RDWR | O_NOCTTY));
    ASSERT_TRUE(master_.Valid());
    ASSERT_EQ(grantpt(master_.Get()), 0);
    ASSERT_EQ(unlockpt(master_.Get()), 0);
    slave_ = ptsname(master_.Get());
    CopyField(S().config.systems[tap1].port, sizeof S().config.systems[tap1].port, slave_.c_str());
    char lock[512];
    ASSERT_EQ(SerialLockPath(slave_.c_str(), lock, sizeof lock), 0);
    lockFile_ = lock;
    onIdle = [this] {
      std::FILE *f = std::fopen(lockFile_.c_str(), "r");
      if (f == nullptr) return;
      char text[32] = {};
      size_t got = std::fread(text, 1, sizeof text - 1, f);
      std::fclose(f);
      if (std::string(text, got) == LockText(getpid())) {
        lockedByUs = true;
        if (abortWhenLocked) S().abortFlag.store(1);
      }
    };
  }

  std::string ReadLock() {
    std::FILE *f = std::fopen(lockFile_.c_str(), "r");
    if (f == nullptr) return "";
    char text[32] = {};
    size_t got = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    return std::string(text, got);
  }
  void WriteLock(const std::string &text) {
    std::FILE *f = std::fopen(lockFile_.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }

  ScopedEnv lockDir_{"VIREO_LOCK_DIR", scratch_.Path()};
  UniqueFd master_;
  std::string slave_;
  std::string lockFile_;
  bool lockedByUs = false;
  bool abortWhenLocked = false;  // raise AbortFlag once the call holds the lock
};

TEST_F(LockFileTest, ALiveOwnersLockKeepsThePageQueued) {
  Process sleeper;
  ASSERT_TRUE(sleeper.Start("/bin/sleep", {"60"}, scratch_.Path()));
  WriteLock(LockText(sleeper.Pid()));
  Queue("Bill", "HI");
  EXPECT_EQ(DispatchPass(S()), 1);
  EXPECT_EQ(HeadName(), "Bill");
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(ReadLock(), LockText(sleeper.Pid()));
}

TEST_F(LockFileTest, AStaleLockIsTakenOverAndReleasedAfterTheCall) {
  WriteLock(LockText(DeadPid()));
  Queue("Bill", "HI");
  EXPECT_EQ(DispatchPass(S()), 1);
  EXPECT_TRUE(lockedByUs) << "the call held the lock";
  EXPECT_EQ(Count(Log(), "Error - No CONNECT message"), 1) << Log();
  EXPECT_EQ(ReadLock(), "");
  EXPECT_EQ(HeadName(), "Bill");
}

TEST_F(LockFileTest, TheLockGoesOnEveryWayOut) {
  // An abort in the middle of the call.
  Queue("Bill", "HI");
  abortWhenLocked = true;
  EXPECT_EQ(DispatchPass(S()), 0);
  EXPECT_TRUE(lockedByUs);
  EXPECT_EQ(ReadLock(), "");
  EXPECT_EQ(Waiting(), 0);

  // A device that cannot be opened after its lock was taken.
  abortWhenLocked = false;
  Queue("Bill", "HI");
  CopyField(S().config.systems[tap1].port, sizeof S().config.systems[tap1].port,
            "/dev/vireo-no-such-device");
  EXPECT_EQ(DispatchPass(S()), 1);
  EXPECT_FALSE(scratch_.Exists("LCK..vireo-no-such-device"));
  EXPECT_EQ(HeadName(), "Bill");
}

TEST_F(LockFileTest, LineSettingsOnAPseudoTerminal) {
  SerialPort *port = PortOpen(S(), slave_.c_str());
  ASSERT_NE(port, nullptr);
  struct Row {
    int32_t baud;
    char parity;
    int dataBits;
    StopBits stopBits;
    int result;
  } rows[] = {
      {2400, 'N', 8, StopBits::One, 0},
      {1200, 'E', 7, StopBits::One, 0},  // a pty has no wire: any framing will do
      {9600, 'M', 8, StopBits::Two, 0},
      {9600, 'S', 7, StopBits::One, 0},
      {9600, 'X', 8, StopBits::One, 0},  // unknown parity: none
      {9600, 'N', 8, StopBits::OneAndHalf, kLineFramingRefused},
      {9600, 'N', 9, StopBits::One, kLineFramingRefused},
      {12345, 'N', 8, StopBits::One, kLineRateRefused},
      {0, 'N', 8, StopBits::One, kLineRateRefused},
  };
  for (const Row &row : rows) {
    EXPECT_EQ(PortSetLine(port, row.baud, row.parity, row.dataBits, row.stopBits), row.result)
        << row.baud << row.parity << row.dataBits;
  }
  PortClose(port);
}

TEST_F(LockFileTest, ASecondOpenOfAnOpenPortIsRefused) {
  SerialPort *first = PortOpen(S(), slave_.c_str());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(PortOpen(S(), slave_.c_str()), nullptr);
  PortClose(first);
  SerialPort *again = PortOpen(S(), slave_.c_str());
  EXPECT_NE(again, nullptr);
  PortClose(again);
}

}  // namespace
