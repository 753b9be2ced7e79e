// ringlogd - a stand-in for Ringlog, the caller-ID program that shares
// the modem's port with paged.  It holds one serial port open the way a
// caller-ID program would (exclusive open with the UUCP lock file, as
// paged opens it) and answers on \PIPE\RINGLOG:
//   "HELLO"        -> "HELLO OK"
//   "CLOSE <port>" -> lets the port go, "CLOSE OK"
//   "OPEN <port>"  -> takes the port back, "OPEN OK"
// A request naming another port, a port that cannot be opened again, a
// request carrying a NUL, or an unknown request gets a reply starting
// with "ERR" (no "OK" in it).
// Every request is printed on the console with its reply, one line each,
// so a demo or a test can show what paged asked.
//
// Usage: ringlogd <Port>      (a page.ini Port value: COMn or a path)
// Exits 0 on SIGINT or SIGTERM, 1 when the port or the pipe cannot be
// opened at start.
//
// Threads: the main thread serves the pipe, one connection at a time; a
// signal thread shuts the listener down on SIGINT or SIGTERM and is
// joined before the program ends.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "common/format.h"
#include "common/text.h"
#include "platform/pipe.h"
#include "platform/serial_device.h"

namespace {

constexpr size_t kRequestCapacity = 1000;

struct HeldPort {
  char name[256];                        // the Port value we serve
  std::unique_ptr<SerialDevice> device;  // open while we hold the port
};

// Opens the port.  Returns 0, or 1 with a reason in reason.
int TakePort(HeldPort &held, char *reason, size_t capacity) {
  if (held.device != nullptr) return 0;
  SerialOpenError error = SerialOpenError::None;
  held.device = OpenSerialDevice(held.name, &error);
  if (held.device != nullptr) return 0;
  const char *why = "cannot be opened";
  switch (error) {
    case SerialOpenError::None:
    case SerialOpenError::OpenFailed:
      break;
    case SerialOpenError::BadName:
      why = "names no device";
      break;
    case SerialOpenError::Locked:
      why = "is locked by another program";
      break;
    case SerialOpenError::LockFailed:
      why = "lock file cannot be made";
      break;
    case SerialOpenError::InUse:
      why = "is in use";
      break;
  }
  CopyField(reason, capacity, why);
  return 1;
}

// Answers one request into reply.
void Answer(HeldPort &held, const char *request, char *reply, size_t capacity) {
  char reason[64] = "";
  if (std::strcmp(request, "HELLO") == 0) {
    CopyField(reply, capacity, "HELLO OK");
  } else if (std::strncmp(request, "CLOSE ", 6) == 0) {
    if (!EqualNoCase(request + 6, held.name)) {
      FormatText(reply, capacity, "ERR not my port: %s", request + 6);
    } else {
      held.device.reset();  // closes the device, then removes the lock file
      CopyField(reply, capacity, "CLOSE OK");
    }
  } else if (std::strncmp(request, "OPEN ", 5) == 0) {
    if (!EqualNoCase(request + 5, held.name)) {
      FormatText(reply, capacity, "ERR not my port: %s", request + 5);
    } else if (TakePort(held, reason, sizeof reason) != 0) {
      FormatText(reply, capacity, "ERR port %s", reason);
    } else {
      CopyField(reply, capacity, "OPEN OK");
    }
  } else {
    CopyField(reply, capacity, "ERR unknown request");
  }
}

void SignalTask(PipeListener *listener, sigset_t signals) {
  int received = 0;
  while (sigwait(&signals, &received) != 0) {
  }
  listener->Shutdown();
}

}  // namespace

int main(int argc, char **argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc != 2) {
    std::fputs("Usage: ringlogd <Port>\n", stderr);
    return 1;
  }
  static HeldPort held;  // lives until the process ends
  CopyField(held.name, sizeof held.name, argv[1]);

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  char reason[64] = "";
  if (TakePort(held, reason, sizeof reason) != 0) {
    std::fprintf(stderr, "ringlogd: port %s %s\n", held.name, reason);
    return 1;
  }
  static PipeListener listener;
  int rc = listener.Open("RINGLOG");
  if (rc != 0) {
    std::fprintf(stderr, "ringlogd: cannot open \\PIPE\\RINGLOG - %s\n", std::strerror(rc));
    return 1;
  }
  // Accept ends only once the signal thread has shut the listener down,
  // so the thread is joined below, before the listener goes away.
  std::thread signalThread(SignalTask, &listener, signals);
  std::printf("ringlogd: holding %s\n", held.name);

  PipeConnection conn;
  while (listener.Accept(&conn) == 0) {
    for (;;) {
      char request[kRequestCapacity + 1];
      size_t got = 0;
      rc = conn.Read(request, kRequestCapacity, &got);
      if (rc != 0 && rc != kPipeMoreData) break;
      request[got] = '\0';
      // A request is text sent without a NUL; one that carries a NUL is
      // refused, so a caller that sends one sees it.
      char reply[kRequestCapacity];
      if (std::memchr(request, '\0', got) != nullptr) {
        CopyField(reply, sizeof reply, "ERR request carries a NUL");
      } else {
        Answer(held, request, reply, sizeof reply);
      }
      std::printf("ringlogd: %s -> %s\n", request, reply);
      conn.Write(reply, std::strlen(reply));
    }
    conn.Disconnect();
  }
  signalThread.join();
  held.device.reset();
  std::printf("ringlogd: ended\n");
  return 0;
}
