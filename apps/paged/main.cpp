// paged - the paging server.  Owns the modem, serves \PIPE\PAGED, keeps
// the NOW and AT queues and drains the NOW queue from its main loop.
//
// Threads: the main thread (start-up, main loop, shutdown), ten
// NamePipesTask threads, AtQueueTask, ChangedAtTask and a signal thread
// that turns SIGINT/SIGTERM into a post of stopEvent (no work is done in
// a signal handler).
#include <signal.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "common/config.h"
#include "common/format.h"
#include "engine/dispatch.h"
#include "engine/ringlog.h"
#include "platform/pipe.h"
#include "server/at_file.h"
#include "server/mainloop.h"
#include "server/queue_tasks.h"
#include "server/service.h"
#include "server/state.h"

namespace {

// The process-wide state: created at start-up, never freed (threads use it
// until the process ends).
ServerState *server = nullptr;

// Waits for SIGINT or SIGTERM (blocked in every thread) and asks the main
// loop to stop.
void SignalTask(ServerState *s, sigset_t signals) {
  int received = 0;
  while (sigwait(&signals, &received) != 0) {
  }
  s->stopEvent.Post();
}

// Debug output is on when the first argument contains "debug" anywhere
// (case-sensitive); later arguments are not examined.
bool DebugRequested(int argc, char **argv) {
  return argc > 1 && std::strstr(argv[1], "debug") != nullptr;
}

}  // namespace

int main(int argc, char **argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::fputs("Vireo. Paging Server.  Version 1.6 Rev. 1\n", stdout);

  server = CreateServerState();
  ServerState *s = server;
  if (s == nullptr) {
    std::fputs("Calloc error\n", stdout);
    return 1;
  }

  LoadConfig(s->config, "page.ini");
  LoadAtFile(*s);

  // Every thread inherits this mask, so only the signal thread sees the
  // shutdown signals.  A client that goes away mid-reply must not kill us.
  sigset_t shutdownSignals;
  sigemptyset(&shutdownSignals);
  sigaddset(&shutdownSignals, SIGINT);
  sigaddset(&shutdownSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &shutdownSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  static PipeListener listener;  // lives until the process ends
  int rc = listener.Open("PAGED");
  if (rc != 0) {
    ShowAndLog("%t Error: Cannot open pipe \\PIPE\\PAGED - %s\n",
               rc == EADDRINUSE ? "another server is running" : std::strerror(rc));
    return 1;
  }
  // No request is being handled yet: the AT task need not wait for one,
  // so pages due at start-up (those kept from the NOW queue at the last
  // stop among them) go back into the NOW queue on its first pass.
  s->requestIdleEvent.Post();
  for (int i = 0; i < kPipeInstances; ++i) {
    std::thread(NamePipesTask, s, &listener, i).detach();
  }
  std::thread atTask(AtQueueTask, s);
  std::thread saveTask(ChangedAtTask, s);
  std::thread(SignalTask, s, shutdownSignals).detach();

  ShowAndLog("%t Page server started successfully\n");
  if (DebugRequested(argc, argv)) SetFlag(*s, kFlagDebugMode);

  // Whenever pages wait: Ringlog lets the port go, one dispatch pass
  // delivers, Ringlog takes the port back.
  const MainLoopSteps steps{DispatchPass, RinglogReleasePort, RinglogRetakePort};
  RunMainLoop(*s, steps);

  // Orderly shutdown: stop taking requests, let a request in progress
  // finish, and keep both queues so that every page that was accepted
  // survives the stop: the NOW pages go into the AT queue as pages due at
  // once, and the AT queue is saved.
  listener.Shutdown();
  saveTask.join();
  // AtQueueTask may sit in its wait for the request service; it is not
  // waited for.  Once stopEvent is posted it moves no entry any more
  // (it checks under atLock), so the queues below stay as they are.
  atTask.detach();
  std::lock_guard<CheckedMutex> noMoreRequests(s->requestLock);
  KeepNowPagesInAtQueue(*s);
  SaveChangedAtFile(*s);
  ShowAndLog("%t Page server ended successfully\n");
  std::fflush(nullptr);
  // Pipe threads may still sit in a client's connection; they end with
  // the process.
  _exit(0);
}
