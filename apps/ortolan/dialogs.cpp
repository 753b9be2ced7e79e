/*
 * Defines the main and status dialog tables and the main dialog's command logic, which reaches the
 * windows only through DialogWindow calls. Page runs one send attempt inside the command handler.
 * It fills the page form, disables Page and Exit, opens the status window and points the library's
 * status hook at it. While the polling send runs, Dispatch pumps the window events, so a Cancel
 * click reaches OnStatusCommand and raises abortFlag. Afterwards the hooks are restored, the
 * status window is closed and the buttons are enabled again.
 */
#include "apps/ortolan/dialogs.h"

#include "apps/ortolan/ortolan.h"
#include "gui/editor.h"

namespace {

// clang-format off
const ControlRow kMainControls[] = {
    {0,                    ControlKind::Text,          "Who to page?",     26,  48,  48,  9},
    {kOrtolanRecipient,    ControlKind::DropDown,      "",                 89,  47,  93, 98},
    {0,                    ControlKind::Text,          "Message to send:", 12,  70,  56,  8},
    {0,                    ControlKind::Frame,         "",                  5,  66, 187, 86},
    {kOrtolanMessage,      ControlKind::Editor,        "",                 10,  83, 174, 39},
    {kOrtolanClearMessage, ControlKind::Button,        "Clear Message",    57, 129,  81, 14},
    {kOrtolanPage,         ControlKind::DefaultButton, "Page",             15, 180,  50, 14},
    {kOrtolanExit,         ControlKind::Button,        "Exit",            124, 180,  50, 14},
    {kOrtolanEditSetup,    ControlKind::Button,        "Edit setup file",  59,  10,  50, 14},
    {0,                    ControlKind::Icon,          "",                 13,   9,   0,  0},
};

const ControlRow kStatusControls[] = {
    {kOrtolanStatusText, ControlKind::CenteredText, "Please Wait - Paging",  6,  9, 137, 12},
    {kOrtolanCancel,     ControlKind::Button,       "Cancel",               48, 27,  50, 14},
};
// clang-format on

// The status window of the page under way, for the status hook (which
// has no context); null when there is none.  Window thread only.
DialogWindow *statusWindow = nullptr;

// Installed as statusHook during a page; does nothing when no status window could be opened.
void ShowStatus(const char *text) {
  if (statusWindow == nullptr) return;
  statusWindow->SetText(kOrtolanStatusText, text);
  statusWindow->Repaint();
}

}  // namespace

// The control count comes from the array's size, so adding a row needs no other change.
const DialogTable kOrtolanMainDialog = {
    221,
    "Vireo - Windows Version",
    196,
    203,
    DialogOrigin::UpperLeft,
    kMainControls,
    static_cast<int>(sizeof kMainControls / sizeof kMainControls[0])};

const DialogTable kOrtolanStatusDialog = {
    2345,
    "Pager Status",
    153,
    48,
    DialogOrigin::UpperLeft,
    kStatusControls,
    static_cast<int>(sizeof kStatusControls / sizeof kStatusControls[0])};

OrtolanDialog::OrtolanDialog(ServerState &s, DialogWindow &window) : s_(s), window_(window) {}

OrtolanDialog::~OrtolanDialog() {
  // The global is cleared only when it still points at this dialog's status window, so it is never
  // left pointing at a freed window.
  if (status_ != nullptr && statusWindow == status_.get()) statusWindow = nullptr;
}

void OrtolanDialog::Create() {
  // This object is the context that OnCommand casts back, so it must outlive the window's handler.
  window_.SetCommandHandler(OnCommand, this);
  window_.SetTitle(kOrtolanTitle);
  const PagingConfig &config = s_.config;
  for (int i = 0; i < config.nameCount; ++i) {
    window_.ListInsert(kOrtolanRecipient, kListEnd, config.names[i].name);
  }
  for (int i = 0; i < config.groupCount; ++i) {
    window_.ListInsert(kOrtolanRecipient, kListEnd, config.groups[i].groupName);
  }
  // Index 0 is the first name, or the first group when there are no names.
  window_.ListSelect(kOrtolanRecipient, 0);
}

void OrtolanDialog::Command(int id) {
  switch (id) {
    case kOrtolanPage:
      Page();
      break;
    case kOrtolanExit:
      window_.Close();
      break;
    case kOrtolanClearMessage:
      window_.SetText(kOrtolanMessage, "");
      break;
    case kOrtolanEditSetup:
      EditSetupFile();
      break;
    default:
      break;
  }
}

void OrtolanDialog::Page() {
  // Page is disabled while a page is under way; a command that comes
  // through all the same must not start a second attempt.
  if (status_ != nullptr) return;

  char recipient[kRecipientCapacity];
  // One extra byte for the terminator, so GetText can yield exactly kOrtolanMessageLimit
  // characters, the most FillOrtolanPage keeps.
  char message[kOrtolanMessageLimit + 1];
  window_.GetText(kOrtolanRecipient, recipient, sizeof recipient);
  window_.GetText(kOrtolanMessage, message, sizeof message);
  FillOrtolanPage(s_, recipient, message);  // a list entry always fits

  window_.Enable(kOrtolanPage, false);
  window_.Enable(kOrtolanExit, false);

  // Cleared before each attempt so that a Cancel from an earlier page cannot end this one.
  s_.abortFlag = 0;
  status_ = window_.OpenOwned(kOrtolanStatusDialog);
  // A null status window is tolerated: the page is still sent, with no status text and no Cancel.
  if (status_ != nullptr) {
    status_->SetCommandHandler(OnStatusCommand, this);
    status_->Show();
    status_->Repaint();
    statusWindow = status_.get();
  }
  // The whole hook set is saved so that restoring it undoes the statusHook change.
  LibraryHooks hooks = s_.hooks;
  s_.hooks.statusHook = ShowStatus;

  // Blocks until the attempt ends; Dispatch keeps both windows responsive between its looks.
  int result = OrtolanSendPage(s_, Dispatch, this);

  s_.hooks = hooks;
  // Cleared before the window is closed, so the hook can no longer reach it.
  statusWindow = nullptr;
  if (status_ != nullptr) {
    status_->Close();
    status_.reset();
  }
  if (result != 0) window_.MessageBox("Vireo", kOrtolanPageError, MessageIcon::Error);
  window_.Enable(kOrtolanPage, true);
  window_.Enable(kOrtolanExit, true);
}

void OrtolanDialog::EditSetupFile() {
  if (StartEditor("page.ini") == kEditorNotFound) {
    window_.MessageBox("Error", kOrtolanEditorError, MessageIcon::Warning);
  }
}

void OrtolanDialog::OnCommand(void *context, int id) {
  static_cast<OrtolanDialog *>(context)->Command(id);
}

void OrtolanDialog::OnStatusCommand(void *context, int id) {
  // Only Cancel (id 2) sets the flag; other status-window commands are ignored.
  if (id == kOrtolanCancel) static_cast<OrtolanDialog *>(context)->s_.abortFlag = 1;
}

void OrtolanDialog::Dispatch(void *context) {
  static_cast<OrtolanDialog *>(context)->window_.DispatchPending();
}
