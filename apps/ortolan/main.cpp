// ortolan - the SNPP client with a window: pages through an SNPP server
// (normally pipit) from its dialog, or at once from the command line.
// See apps/ortolan/ortolan.h.
#include <csignal>

#include "apps/ortolan/ortolan.h"

namespace {

int NoDialog(ServerState &) {
  return kOrtolanExitFailed;
}

}  // namespace

int main(int argc, char **argv) {
  std::signal(SIGPIPE, SIG_IGN);
  return RunOrtolan(argc, argv, NoDialog);
}
