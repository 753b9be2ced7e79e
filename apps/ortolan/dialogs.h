// apps/ortolan/dialogs.h - ortolan's two windows as dialog tables (dialog
// units, y from the upper left) and the logic behind them, which talks to
// the windows only through the control-id interface (gui/window.h): FLTK
// in the program, a fake in the tests.
//
// Main dialog 221 "Vireo - Windows Version", 196 x 203:
//   "Who to page?", drop-down 103 (names, then groups), "Message to
//   send:" in a frame around editor 102, 130 "Clear Message", 1 "Page"
//   (default), 2 "Exit", 105 "Edit setup file", the program icon.
// Status window 2345 "Pager Status", 153 x 48: centred text 100
//   ("Please Wait - Paging" at first) and 2 "Cancel".
//
// The rules:
//   on creation  title "Vireo - Windows Version - SNPP Client"; the names
//                of every NameEntry, then of every GroupEntry, in table
//                order, in list 103; the first entry selected.
//   Page (1)     the selected recipient and the message (every CR a blank,
//                at most kOrtolanMessageLimit characters) into the page
//                form; Page and Exit disabled; AbortFlag cleared; the
//                status window opened over the main dialog and painted;
//                the page attempt (OrtolanSendPage) shows "Connected",
//                "Sent ID", "Sent message", "Closing connection" in text
//                100 and dispatches the windows' events between its looks;
//                the status window closed; "There was a error sending the
//                page." (title "Vireo", stop icon) when the result is not
//                0; Page and Exit enabled again.
//   Cancel (2 of the status window, or its close box) raises AbortFlag;
//                the attempt ends at its next look with result 0, so no
//                error follows.
//   Exit (2)     closes the main dialog (its close box does the same, and
//                nothing while Exit is disabled during a page).
//   Clear Message (130) empties the editor.
//   Edit setup file (105) starts the editor on page.ini (gui/editor.h);
//                when page.ini or the editor is not found: "Can't find
//                editor or data file!" (title "Error", exclamation icon);
//                other failures are not reported.
//
// Threads: the window thread only.  Writes the client page of the
// ServerState (pageRecipient, pageMessage, abortFlag, kFlagSnppBusy) and
// s.hooks.statusHook while a page is under way.  One main dialog per
// process (the status hook has no context of its own).
#pragma once

#include <memory>

#include "gui/dialog.h"
#include "gui/window.h"
#include "server/state.h"

// Control ids of the main dialog.
constexpr int kOrtolanPage = 1;
constexpr int kOrtolanExit = 2;
constexpr int kOrtolanMessage = 102;
constexpr int kOrtolanRecipient = 103;
constexpr int kOrtolanEditSetup = 105;
constexpr int kOrtolanClearMessage = 130;
// Control ids of the status window.
constexpr int kOrtolanStatusText = 100;
constexpr int kOrtolanCancel = 2;

extern const DialogTable kOrtolanMainDialog;    // 221
extern const DialogTable kOrtolanStatusDialog;  // 2345

constexpr char kOrtolanTitle[] = "Vireo - Windows Version - SNPP Client";
constexpr char kOrtolanEditorError[] = "Can't find editor or data file!";

// The main dialog's logic over a window built from kOrtolanMainDialog.
class OrtolanDialog {
 public:
  OrtolanDialog(ServerState &s, DialogWindow &window);
  ~OrtolanDialog();
  OrtolanDialog(const OrtolanDialog &) = delete;
  OrtolanDialog &operator=(const OrtolanDialog &) = delete;

  // What the dialog does on creation: title, recipient list, command
  // handler.
  void Create();

  // A command of the main dialog (a button's id).
  void Command(int id);

 private:
  void Page();
  void EditSetupFile();
  static void OnCommand(void *context, int id);
  static void OnStatusCommand(void *context, int id);
  static void Dispatch(void *context);

  ServerState &s_;
  DialogWindow &window_;
  std::unique_ptr<DialogWindow> status_;  // the status window while a page is under way
};
