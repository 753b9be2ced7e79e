// ortolan - the SNPP client with a window: pages through an SNPP server
// (normally pipit) from its dialog, or at once from the command line.
// See apps/ortolan/ortolan.h and apps/ortolan/dialogs.h.
#include <csignal>
#include <memory>

#include "apps/ortolan/dialogs.h"
#include "apps/ortolan/ortolan.h"
#include "gui/fltk/fltk_window.h"

namespace {

// Shows dialog 221 and runs the window loop until the dialog ends.  A
// display that cannot be opened ends the program with FLTK's message and
// status 1.
int ShowDialog(ServerState &s) {
  std::unique_ptr<FltkWindow> window = BuildFltkDialog(kOrtolanMainDialog);
  if (window == nullptr) return kOrtolanExitFailed;
  OrtolanDialog dialog(s, *window);
  dialog.Create();
  // Shown without FLTK's modal grab: the status window opened over the
  // dialog during a page must get its Cancel click, which a modal main
  // window would keep from it.
  window->Show();
  window->RunUntilClosed();
  return kOrtolanExitOk;
}

}  // namespace

int main(int argc, char **argv) {
  std::signal(SIGPIPE, SIG_IGN);
  return RunOrtolan(argc, argv, ShowDialog);
}
