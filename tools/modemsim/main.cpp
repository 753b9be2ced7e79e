// modemsim - a Hayes modem with paging terminals behind it, on a
// pseudo-terminal, for tests, the demo and the benchmarks.
//
//   modemsim [--link PATH] [--log FILE] [--pages FILE] [--comma-ms MS]
//            [--guard-ms MS] [--carrier-wait-ms MS] PHONEBOOK
//
// Prints the slave side's path (/dev/pts/N) as the first line of
// standard output, then one line per page a terminal accepted (PAGE ...)
// or refused (REFUSED ...).  --link makes PATH a symbolic link to the
// slave (for page.ini's Port); --log appends every call's transcript,
// --pages appends the page lines alone.  Serves any number of opens and
// closes of the slave until SIGTERM or SIGINT, then exits 0 (2: bad
// arguments or phone book; 1: no pseudo-terminal).
//
// One thread: a poll loop over the master side and a signalfd.  While no
// one has the slave open the master reports a hang-up at once, so the
// loop then looks again every 10 ms instead of spinning.  The computer's
// hang-up shows as the output speed B0 (read from the master with
// tcgetattr every 20 ms during a session) or as the close of the slave.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/clock.h"
#include "common/number.h"
#include "common/text.h"
#include "common/unique_fd.h"
#include "tools/modemsim/modem.h"
#include "tools/modemsim/phonebook.h"
#include "tools/modemsim/sim_text.h"
#include "tools/modemsim/transcript.h"

namespace {

constexpr long kClosedPollMs = 10;  // how often to look for a new open of the slave
constexpr long kSpeedPollMs = 20;   // how often to look for B0 during a session
constexpr size_t kOutputCapacity = 65536;

void Usage() {
  std::fprintf(stderr,
               "usage: modemsim [--link PATH] [--log FILE] [--pages FILE] [--comma-ms MS]\n"
               "                [--guard-ms MS] [--carrier-wait-ms MS] PHONEBOOK\n");
}

void TimeStamp(char *out, size_t capacity) {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm local {};
  localtime_r(&now.tv_sec, &local);
  std::snprintf(out, capacity, "%02d:%02d:%02d.%03ld", local.tm_hour, local.tm_min, local.tm_sec,
                now.tv_nsec / 1000000);
}

// Writes what the modem and terminals produce to the pseudo-terminal and
// the logs.
class ProgramSink : public SimSink {
 public:
  Transcript transcript;
  FILE *pages = nullptr;
  int master = -1;
  bool slaveOpen = false;

  void Send(const char *who, const char *bytes, size_t length) override {
    transcript.ToComputer(who, bytes, length);
    if (!slaveOpen) return;  // no one to hear it; a later open must not see it
    if (outLength_ + length > sizeof out_) {
      transcript.Note("output dropped: the computer is not reading");
      return;
    }
    std::memcpy(out_ + outLength_, bytes, length);
    outLength_ += length;
    FlushOutput();
  }
  void Page(const SimPage &page) override { PageLine("PAGE", page, nullptr); }
  void Refused(const SimPage &page, const char *reason) override {
    PageLine("REFUSED", page, reason);
  }
  void Note(const char *text) override { transcript.Note(text); }

  bool OutputPending() const { return outLength_ > 0; }
  void DropOutput() { outLength_ = 0; }
  void FlushOutput() {
    while (outLength_ > 0) {
      ssize_t n = write(master, out_, outLength_);
      if (n > 0) {
        std::memmove(out_, out_ + n, outLength_ - static_cast<size_t>(n));
        outLength_ -= static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return;  // the rest when the master can take it
      outLength_ = 0;                        // EIO: the slave went away
      return;
    }
  }

 private:
  void PageLine(const char *verb, const SimPage &page, const char *reason) {
    static char line[80000];  // the simulator's one thread only
    FormatPageLine(line, sizeof line, verb, page, reason);
    transcript.Line(line);
    std::printf("%s\n", line);
    std::fflush(stdout);
    if (pages != nullptr) {
      std::fprintf(pages, "%s\n", line);
      std::fflush(pages);
    }
  }

  size_t outLength_ = 0;
  char out_[kOutputCapacity];
};

int ParseMs(const char *text, long *value) {
  if (text == nullptr || ParseDecimal(text, 0, 3600000, value) != 0) {
    std::fprintf(stderr, "modemsim: not a time in milliseconds: %s\n", text != nullptr ? text : "");
    return 1;
  }
  return 0;
}

speed_t MasterSpeed(int master) {
  struct termios t {};
  if (tcgetattr(master, &t) != 0) return B9600;
  return cfgetospeed(&t);
}

}  // namespace

int main(int argc, char **argv) {
  const char *linkPath = nullptr;
  const char *logPath = nullptr;
  const char *pagesPath = nullptr;
  const char *bookPath = nullptr;
  ModemSettings settings = DefaultModemSettings();
  for (int i = 1; i < argc; ++i) {
    const char *a = argv[i];
    const char *next = i + 1 < argc ? argv[i + 1] : nullptr;
    if (std::strcmp(a, "--link") == 0 && next != nullptr) {
      linkPath = argv[++i];
    } else if (std::strcmp(a, "--log") == 0 && next != nullptr) {
      logPath = argv[++i];
    } else if (std::strcmp(a, "--pages") == 0 && next != nullptr) {
      pagesPath = argv[++i];
    } else if (std::strcmp(a, "--comma-ms") == 0) {
      if (ParseMs(next, &settings.commaMs) != 0) return 2;
      ++i;
    } else if (std::strcmp(a, "--guard-ms") == 0) {
      if (ParseMs(next, &settings.guardMs) != 0) return 2;
      ++i;
    } else if (std::strcmp(a, "--carrier-wait-ms") == 0) {
      if (ParseMs(next, &settings.carrierWaitMs) != 0) return 2;
      ++i;
    } else if (a[0] != '-' && bookPath == nullptr) {
      bookPath = a;
    } else {
      Usage();
      return 2;
    }
  }
  if (bookPath == nullptr) {
    Usage();
    return 2;
  }

  static PhoneBook book;
  char error[512];
  if (LoadPhoneBook(bookPath, book, error, sizeof error) != 0) {
    std::fprintf(stderr, "modemsim: %s\n", error);
    return 2;
  }

  static ProgramSink sink;
  FILE *log = nullptr;
  if (logPath != nullptr) {
    log = std::fopen(logPath, "a");
    if (log == nullptr) {
      std::fprintf(stderr, "modemsim: %s: %s\n", logPath, std::strerror(errno));
      return 2;
    }
  }
  if (pagesPath != nullptr) {
    sink.pages = std::fopen(pagesPath, "a");
    if (sink.pages == nullptr) {
      std::fprintf(stderr, "modemsim: %s: %s\n", pagesPath, std::strerror(errno));
      return 2;
    }
  }
  sink.transcript.Open(log, TimeStamp);

  UniqueFd master(posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK));
  if (!master.Valid() || grantpt(master.Get()) != 0 || unlockpt(master.Get()) != 0) {
    std::fprintf(stderr, "modemsim: no pseudo-terminal: %s\n", std::strerror(errno));
    return 1;
  }
  char slavePath[128];
  if (ptsname_r(master.Get(), slavePath, sizeof slavePath) != 0) {
    std::fprintf(stderr, "modemsim: ptsname: %s\n", std::strerror(errno));
    return 1;
  }
  sink.master = master.Get();
  {
    // Open the slave once: raw line, a speed other than B0 (so the
    // computer's hang-up to B0 can be seen), and after this close the
    // master reports a hang-up until the computer opens the port.
    UniqueFd slave(open(slavePath, O_RDWR | O_NOCTTY));
    struct termios t {};
    if (slave.Valid() && tcgetattr(slave.Get(), &t) == 0) {
      cfmakeraw(&t);
      cfsetispeed(&t, B9600);
      cfsetospeed(&t, B9600);
      tcsetattr(slave.Get(), TCSANOW, &t);
    }
  }

  if (linkPath != nullptr) {
    struct stat info {};
    if (lstat(linkPath, &info) == 0 && S_ISLNK(info.st_mode)) unlink(linkPath);
    if (symlink(slavePath, linkPath) != 0) {
      std::fprintf(stderr, "modemsim: cannot link %s: %s\n", linkPath, std::strerror(errno));
      return 2;
    }
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  UniqueFd signalFd(signalfd(-1, &signals, SFD_CLOEXEC));

  std::printf("%s\n", slavePath);
  std::fflush(stdout);
  {
    char line[256];
    std::snprintf(line, sizeof line, "modemsim ready on %s%s%s, %d numbers in %s", slavePath,
                  linkPath != nullptr ? " linked as " : "", linkPath != nullptr ? linkPath : "",
                  book.count, bookPath);
    sink.transcript.Line(line);
  }

  static char input[4096];
  static Modem modem;
  ModemInit(modem, &book, settings);
  Clock &clock = CurrentClock();
  int session = 0;
  speed_t lastSpeed = MasterSpeed(master.Get());
  bool running = true;

  while (running) {
    SimTime now{clock.MonotonicMs(), clock.Now()};
    if (!sink.slaveOpen) {
      struct pollfd probe {
        master.Get(), POLLIN, 0
      };
      poll(&probe, 1, 0);
      if ((probe.revents & POLLHUP) == 0) {
        sink.slaveOpen = true;
        ++session;
        sink.transcript.SetSession(session);
        sink.transcript.Line("port opened by the computer");
        lastSpeed = MasterSpeed(master.Get());
        continue;
      }
      if (probe.revents & POLLIN) {
        // Bytes of a session too short to be seen open: not for the next one.
        ssize_t n = read(master.Get(), input, sizeof input);
        if (n > 0) {
          sink.transcript.FromComputer(input, static_cast<size_t>(n));
          sink.Note("written while the port was being closed: ignored");
          continue;
        }
      }
      ModemTick(modem, now, sink);
      struct pollfd wait {
        signalFd.Get(), POLLIN, 0
      };
      if (poll(&wait, 1, kClosedPollMs) > 0) running = false;
      continue;
    }

    long timeout = kSpeedPollMs;
    int64_t deadline = ModemNextDeadline(modem);
    if (deadline >= 0) {
      int64_t left = deadline - now.ms;
      if (left < timeout) timeout = left < 0 ? 0 : static_cast<long>(left);
    }
    struct pollfd fds[2] = {
        {master.Get(), static_cast<short>(POLLIN | (sink.OutputPending() ? POLLOUT : 0)), 0},
        {signalFd.Get(), POLLIN, 0},
    };
    int ready = poll(fds, 2, static_cast<int>(timeout));
    if (ready < 0 && errno != EINTR) break;
    now = SimTime{clock.MonotonicMs(), clock.Now()};
    if (fds[1].revents & POLLIN) running = false;

    bool closed = false;
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = read(master.Get(), input, sizeof input);
      if (n > 0) {
        sink.transcript.FromComputer(input, static_cast<size_t>(n));
        ModemInput(modem, input, static_cast<size_t>(n), now, sink);
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        closed = true;  // EIO: the last holder of the slave closed it
      }
    } else {
      sink.transcript.Flush();  // a quiet moment ends the computer's line
    }
    if (fds[0].revents & POLLOUT) sink.FlushOutput();

    speed_t speed = MasterSpeed(master.Get());
    if (speed == B0 && lastSpeed != B0) {
      sink.transcript.Flush();
      sink.Note("DTR dropped (output speed B0)");
      ModemHangUp(modem, "DTR dropped", sink);
    }
    lastSpeed = speed;
    if (closed) {
      sink.transcript.Flush();
      ModemHangUp(modem, "port closed", sink);
      sink.slaveOpen = false;
      sink.DropOutput();
      sink.transcript.Line("port closed by the computer");
      continue;
    }
    ModemTick(modem, now, sink);
  }

  sink.transcript.Line("modemsim ends");
  if (linkPath != nullptr) {
    char target[sizeof slavePath];
    ssize_t n = readlink(linkPath, target, sizeof target - 1);
    if (n > 0) {
      target[n] = '\0';
      if (std::strcmp(target, slavePath) == 0) unlink(linkPath);
    }
  }
  if (log != nullptr) std::fclose(log);
  if (sink.pages != nullptr) std::fclose(sink.pages);
  return 0;
}
