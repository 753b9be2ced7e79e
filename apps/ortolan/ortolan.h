// apps/ortolan/ortolan.h - ortolan, the SNPP client with a window: the
// parts of the program that need no window.  It pages through an SNPP
// server (normally pipit) with the one-thread polling variant of the SNPP
// client (snpp/snpp_client.h), from its dialog (apps/ortolan/dialogs.h) or,
// when the command line names a recipient and a message, at once and
// without a window.  It reads page.ini (through the client start-up) for
// HostName, TcpPort and the names and groups of its recipient list; it
// never uses paged's pipe, whatever the start-up probe finds.
//
// Start (RunOrtolan):
//   1. another ortolan of the same user on the same display: end at once
//      (exit status 2, a line on standard error);
//   2. the client start-up; its errors are not shown (the log has them),
//      but without a ServerState the program ends (status 1);
//   3. the server's name is looked up once ("%t Gethostbyname failed\n"
//      when it cannot be; every page then fails);
//   4. a command line with a recipient and a message pages at once, with
//      no window: status 0 when the server took the page, else 1 with
//      "There was a error sending the page." on standard error;
//      otherwise the dialog is shown and the program ends with it.
//
// The command line.  ortolan splits its command line with the library's
// field splitter NextField and removes each field's surrounding double
// quotes with StripQuotes.  The shell has already split the arguments and
// removed the user's quotes, so the command line is put back together with
// each argument between double quotes (OrtolanCommandLine): `ortolan
// "Bill" "Hello there"` splits into Bill and Hello there.  The splitter
// has no escape for a double quote inside a quoted field, so a command
// line with an argument that holds one is taken as the shell split it.
// The first two fields are the recipient and the message; further fields
// are ignored; with fewer than two the dialog is shown.
//
// The page form: a recipient of at most 149 characters (a longer one is
// refused, not cut: a cut name may be someone else's) and a message of at
// most kOrtolanMessageLimit characters, every CR replaced by a blank.
//
// One instance: an abstract Unix socket named for the user and the
// display (DISPLAY, empty without one) is held while the program runs; a
// second start finds the name taken.  The socket is close-on-exec, so an
// editor started from the dialog does not keep the name after ortolan has
// ended.
//
// Threads: the main (window) thread only.  Writes the client page of the
// ServerState (pageRecipient, pageMessage, abortFlag, kFlagSnppBusy);
// the SNPP client writes pageResult.
//
// Errors: the routines return 0 or a non-zero code as each says; the
// program's exit statuses are the kOrtolanExit* values.
#pragma once

#include <cstddef>
#include <string>

#include "common/unique_fd.h"
#include "server/state.h"
#include "snpp/snpp_client.h"

constexpr size_t kOrtolanMessageLimit = 3989;  // message characters of the page form

// Exit statuses of the program.
constexpr int kOrtolanExitOk = 0;       // page taken by the server, or the dialog was closed
constexpr int kOrtolanExitFailed = 1;   // the command-line page failed, or no state or window
constexpr int kOrtolanExitRunning = 2;  // another ortolan runs for this user and display

// The text every failed page shows.
constexpr char kOrtolanPageError[] = "There was a error sending the page.";

// argv[1] .. argv[argc - 1], each between double quotes, separated by
// blanks: the command line the field splitter reads.
std::string OrtolanCommandLine(int argc, const char *const *argv);

// A recipient and a message from the command line.
struct OrtolanCommandPage {
  std::string recipient;
  std::string message;
};

// Splits the command line of argv (above) into *out.  Returns true when it
// names both a recipient and a message (page without a window), false
// when the dialog is to be shown.
bool ParseOrtolanCommandLine(int argc, const char *const *argv, OrtolanCommandPage *out);

// Fills the page form of s: recipient (refused when longer than 149
// characters), message cut to kOrtolanMessageLimit characters with every
// CR replaced by a blank.  Returns 0, or 1 when the recipient does not
// fit (the form is then left as it was).
int FillOrtolanPage(ServerState &s, const char *recipient, const char *message);

// One page attempt of the filled form: sets the busy bit and runs
// SnppSendPagePolling (AbortFlag as the caller left it) with
// dispatch(context) between its looks.  Returns its result: 0 when the
// server took the page or the attempt was cancelled, else non-zero.
int OrtolanSendPage(ServerState &s, SnppDispatchHook dispatch, void *context);

// The name of the one-instance socket for uid and display (without the
// leading NUL of the abstract namespace).
std::string OrtolanInstanceName(unsigned uid, const char *display);

// Takes the one-instance name for this user and display.  Returns 0 with
// *held keeping the name until it is closed, or kOrtolanExitRunning when
// another process holds it.  When the name cannot be checked at all (no
// socket to be had) it returns 0 with *held empty: better a second window
// than none.
int ClaimOrtolanInstance(const char *display, UniqueFd *held);

// Shows the dialog and returns when it has ended; the program's status
// follows (kOrtolanExitOk, or kOrtolanExitFailed when no window could be
// opened).
using OrtolanDialogRunner = int (*)(ServerState &s);

// The whole program (steps above).  Returns the exit status.
int RunOrtolan(int argc, const char *const *argv, OrtolanDialogRunner showDialog);
