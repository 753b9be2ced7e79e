// bunting and bunting-lan - the paging client with a window, built twice
// from this source: the SNPP build (bunting) pages through an SNPP
// server; the LAN build (bunting-lan, VIREO_BUNTING_LAN) talks to paged
// over its pipe, or pages through a local modem when paged cannot be
// reached.  See apps/bunting/bunting.h.
#include <langinfo.h>

#include <clocale>
#include <csignal>
#include <memory>

#include <FL/fl_ask.H>

#include "apps/bunting/bunting.h"
#include "gui/fltk/fltk_window.h"
#include "snpp/client_startup.h"

#ifdef VIREO_BUNTING_LAN
constexpr BuntingBuild kBuild = BuntingBuild::Lan;
#else
constexpr BuntingBuild kBuild = BuntingBuild::Snpp;
#endif

namespace {

// The ServerState of the start-up: it lives until the process ends.
ServerState *clientState = nullptr;

}  // namespace

int main(int argc, char **argv) {
  (void)argc;
  (void)argv;
  std::signal(SIGPIPE, SIG_IGN);
  std::setlocale(LC_CTYPE, "");

  int startup = ClientStartup(&clientState);
  ServerState *s = clientState;
  if (s == nullptr) {
    // Without its state the program cannot go on: the start-up message,
    // then the end.
    fl_message_title(kMessageTitle);
    fl_alert("%s", kStartupErrorText);
    return 1;
  }
  ApplyCodePage(*s, nl_langinfo(CODESET));

  std::unique_ptr<FltkWindow> window = BuildFltkDialog(BuntingMainDialog(kBuild, *s));
  if (window == nullptr) return 1;
  {
    Bunting bunting(*s, kBuild, *window);
    bunting.Start(startup);
    // The program ends when its main window closes (Exit).
    window->RunUntilClosed();
  }
  return 0;
}
