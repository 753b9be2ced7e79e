// merlin - the command-line SNPP client: sends one page through an SNPP
// server (normally pipit).  See apps/merlin/merlin.h.
#include <csignal>

#include "apps/merlin/merlin.h"

int main(int argc, char **argv) {
  // The ServerState of the client start-up lives until the process ends.
  std::signal(SIGPIPE, SIG_IGN);
  return RunMerlin(argc, argv);
}
