// apps/bunting/bunting.h - the dialog logic of bunting, the paging client
// with a window, for both of its builds, talking to its windows only
// through the control-id interface (gui/window.h): FLTK in the programs,
// a fake in the tests.
//
//   SNPP build (bunting): dialog 221 titled "... - SNPP Client", View Log
//     disabled; a page goes to the SNPP server by SnppSendPage on a worker
//     thread while the window thread looks at the busy flag every 500 ms
//     from a timer (the window stays responsive); Cancel raises AbortFlag
//     and aborts the connection.
//   LAN build (bunting-lan), LAN mode (the start-up probe reached paged):
//     dialog 222; pages, timed pages and deletes go to paged as requests
//     over its pipe; Status and View Log show paged's replies.
//   LAN build, local mode: dialog 221; the page is queued (QueuePage) and
//     delivered by the engine (DispatchPass) on the window thread; the
//     engine's progress texts appear in the status window (StatusHook)
//     and the windows stay alive through IdleHook; Cancel raises
//     AbortFlag and the engine stops at its next look.
//
// Recipient list: the names of the people, then of the groups, in
// page.ini's order, then an entry of 56 blanks; the first is selected.
// The recipient read back has its surrounding blanks removed (the blank
// entry is an empty recipient).  A group goes to paged by its name.
// During a page Page and Exit are disabled and the status window
// (dialog 280) is shown.  A failed page shows "There was a error sending
// the page." (title "PM Page"): an SNPP result other than 0, a request
// that could not be built or sent, a reply from paged other than "OK", a
// recipient the engine does not know, or a failed delivery.  A cancelled
// page ends with the result its sender gives (the SNPP client: 0 when
// cancelled before the message went out, else non-zero; the engine: 0).
// Lines of the information window are cut to 119
// characters; View Log shows the newest line first.
//
// Threads: everything runs on the window thread, except the SNPP worker
// (SnppSendPage), which shares with it only the page fields of
// ServerState it is given before it starts, AbortFlag and the busy flag.
// One Bunting at a time: it installs ServerState's hooks while it lives;
// StatusHook and IdleHook act only on the window thread (the one that made
// the Bunting).
// ServerState written: hooks, abortFlag, kFlagSnppBusy, pageRecipient,
// pageMessage, the reply buffer (requests), the NOW queue (local mode),
// config.global.mapCodePage (ApplyCodePage).
//
// Errors: failures are shown in message boxes; nothing is returned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

#include "gui/dialog.h"
#include "gui/window.h"
#include "server/state.h"

enum class BuntingBuild { Snpp, Lan };

// What bunting calls to page and to start the editor; the tests replace
// them.  snppSendPage runs on the worker thread.
struct BuntingServices {
  int (*snppSendPage)(ServerState &s);   // SnppSendPage
  void (*snppAbort)();                   // SnppAbortConnection
  int (*dispatchPass)(ServerState &s);   // DispatchPass
  int (*startEditor)(const char *file);  // StartEditor
  int (*pipeCall)(const char *path, const void *request, size_t requestLength, void *reply,
                  size_t replyCapacity, size_t *replyLength, int timeoutMs);  // PipeCall
};
BuntingServices DefaultBuntingServices();

constexpr size_t kFormRecipientCapacity = 100;  // recipient: 99 characters
constexpr size_t kFormMinutesCapacity = 20;     // minutes text: 19 characters
constexpr size_t kFormDateTimeCapacity = 30;    // date and time text: 29 characters
constexpr size_t kInfoLineCapacity = 120;       // a line of the information window: 119
constexpr size_t kRequestReplyCapacity = 3000;  // reply taken from paged
constexpr int kRequestTimeoutMs = 10000;        // one pipe transaction
constexpr int kRequestAttempts = 3;             // transactions tried per request
constexpr int kBusyPollMs = 500;                // SNPP build: look at the busy flag

extern const char kStartupErrorText[];  // "There were startup errors.  Check LOG.TXT file."
extern const char kPageErrorText[];     // "There was a error sending the page."
extern const char kMessageTitle[];      // "PM Page"

// The main dialog for this build and mode: 222 for the LAN build in LAN
// mode, else 221.
const DialogTable &BuntingMainDialog(BuntingBuild build, const ServerState &s);

// Sets the code-page mapping to CP850 when the process's character set
// (nl_langinfo(CODESET)) is CP850 or IBM850; else leaves page.ini's.
void ApplyCodePage(ServerState &s, const char *codeset);

class Bunting {
 public:
  // main is the window of BuntingMainDialog(build, s), not shown yet.
  Bunting(ServerState &s, BuntingBuild build, DialogWindow &main,
          BuntingServices services = DefaultBuntingServices());
  ~Bunting();  // waits for an SNPP worker still running; restores the hooks
  Bunting(const Bunting &) = delete;
  Bunting &operator=(const Bunting &) = delete;

  // After the start-up: the start-up error box when startupResult is not
  // 0, then the main window filled and shown.
  void Start(int startupResult);

  // A command of the main window (a button id).
  void Command(int id);

  bool Paging() const { return paging_; }
  bool LanMode() const { return lanMode_; }

 private:
  void Create();
  void Page();
  void ReadForm();
  void SendSnpp();
  int SendRequest();
  int PageLocally();
  void FinishPage(int result);
  void Cancel();
  void ShowInfo(int button);
  void FillInfo(DialogWindow &info, bool queues);
  void FillFromReply(DialogWindow &info, bool queues);
  void FillFromLogFile(DialogWindow &info);

  static void MainCommand(void *context, int id);
  static void StatusCommand(void *context, int id);
  static void InfoCommand(void *context, int id);
  static void BusyTimer(void *context);
  static void StatusHook(const char *text);
  static int IdleHook();
  static int SendRequestHook(int length, const uint8_t *record);

  ServerState &s_;
  BuntingBuild build_;
  DialogWindow &main_;
  BuntingServices services_;
  bool lanMode_;
  bool paging_ = false;
  int timingChoice_ = 0;  // 0 now, 1 in minutes, 2 at a time, 3 delete
  std::unique_ptr<DialogWindow> status_;
  DialogWindow *info_ = nullptr;  // the information window while it is open
  std::thread worker_;
  char recipient_[kFormRecipientCapacity] = {};
  char minutes_[kFormMinutesCapacity] = {};
  char dateTime_[kFormDateTimeCapacity] = {};
  std::unique_ptr<char[]> message_;  // kMessageCapacity characters
  std::thread::id windowThread_;     // the thread that made this Bunting
};
