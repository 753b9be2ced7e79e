/*
 * Implements the paging client's dialog logic over an abstract window: it fills the main window,
 * reads the form back, sends one page and reports a failure in a message box. A page takes one of
 * three paths: an SNPP send on a worker thread that a 500 ms timer polls, a request to paged over
 * its pipe, or a local queue-and-dispatch pass. The last two run on the window thread while
 * IdleHook pumps window events. The static hooks and callbacks reach the single live instance
 * through activeBunting or their context pointer. The information window is filled either from
 * paged's reply or from the local log file.
 */
#include "apps/bunting/bunting.h"

#include <cstring>
#include <new>

#include "apps/bunting/dialogs.h"
#include "common/check.h"
#include "common/config.h"
#include "common/format.h"
#include "common/text.h"
#include "common/textfile.h"
#include "engine/dispatch.h"
#include "gui/editor.h"
#include "platform/pipe.h"
#include "server/page_form.h"
#include "server/queue.h"
#include "server/request.h"
#include "snpp/client_startup.h"
#include "snpp/snpp_client.h"

const char kStartupErrorText[] = "There were startup errors.  Check LOG.TXT file.";
const char kPageErrorText[] = "There was a error sending the page.";
const char kMessageTitle[] = "PM Page";

namespace {

constexpr int kBlankEntryLength = 56;  // the blank entry at the end of the recipient list
constexpr size_t kMinLogPiece = 4;     // shorter log pieces (line end counted) are skipped

// The one Bunting whose hooks are installed.
Bunting *activeBunting = nullptr;

// Removes the blanks at both ends of text, in place.
void TrimBlanks(char *text) {
  // Trailing blanks go first, then leading ones. For "  ab  ", length drops from 6 to 4, start
  // becomes 2, and the memmove shifts 3 bytes (the terminator included), leaving "ab".
  size_t length = std::strlen(text);
  while (length > 0 && text[length - 1] == ' ') text[--length] = '\0';
  size_t start = 0;
  while (text[start] == ' ') ++start;
  // An all-blank text ends with length 0 and start 0 (text[0] is then the terminator), so nothing
  // moves and the result is empty. This is how the blank list entry reads back as an empty
  // recipient.
  if (start > 0) std::memmove(text, text + start, length - start + 1);
}

// True when reply (length bytes, not terminated) says "OK".
bool ReplyIsOk(const char *reply, int32_t length) {
  // "OK", "OK\n" and "OK\r\n" pass; "", "O" and "OKAY" fail, because after the two letters only CR
  // and LF may follow.
  if (length < 2 || reply[0] != 'O' || reply[1] != 'K') return false;
  for (int32_t i = 2; i < length; ++i) {
    if (reply[i] != '\r' && reply[i] != '\n') return false;
  }
  return true;
}

}  // namespace

// The order must match the fields of BuntingServices, since this is aggregate initialisation.
BuntingServices DefaultBuntingServices() {
  return {SnppSendPage, SnppAbortConnection, DispatchPass, StartEditor, PipeCall};
}

// The same test decides lanMode_ in the constructor, so the window made from this table and the
// logic driving it agree.
const DialogTable &BuntingMainDialog(BuntingBuild build, const ServerState &s) {
  if (build == BuntingBuild::Lan && FlagSet(s, kFlagLanMode)) return kLanDialog;
  return kMainDialog;
}

// A null codeset, or any other name, leaves the page.ini setting untouched.
void ApplyCodePage(ServerState &s, const char *codeset) {
  if (codeset != nullptr &&
      (std::strcmp(codeset, "CP850") == 0 || std::strcmp(codeset, "IBM850") == 0)) {
    s.config.global.mapCodePage = CodePage::CP850;
  }
}

// The trailing () zero-fills the message buffer. windowThread_ records the constructing thread,
// which the hooks compare against later.
Bunting::Bunting(ServerState &s, BuntingBuild build, DialogWindow &main, BuntingServices services)
    : s_(s),
      build_(build),
      main_(main),
      services_(services),
      lanMode_(build == BuntingBuild::Lan && FlagSet(s, kFlagLanMode)),
      message_(new char[kMessageCapacity]()),
      windowThread_(std::this_thread::get_id()) {
  // The static hooks find their object only through activeBunting, so two instances would make
  // them act on the wrong one.
  VIREO_CHECK(activeBunting == nullptr, "a second Bunting was made while one lives");
  activeBunting = this;
  s_.hooks.statusHook = StatusHook;
  s_.hooks.idleHook = IdleHook;
  s_.hooks.sendRequestHook = SendRequestHook;
  main_.SetCommandHandler(MainCommand, this);
}

Bunting::~Bunting() {
  // A worker still running is told to abort, and its connection is cut, so that join does not wait
  // out a whole send.
  if (worker_.joinable()) {
    s_.abortFlag.store(1);
    services_.snppAbort();
    worker_.join();
  }
  status_.reset();
  // The hooks are restored before activeBunting is cleared, so the engine is never left holding
  // hooks for an object that is gone.
  s_.hooks = DefaultHooks();
  activeBunting = nullptr;
}

void Bunting::Start(int startupResult) {
  if (startupResult != 0) main_.MessageBox(kMessageTitle, kStartupErrorText, MessageIcon::Warning);
  Create();
  main_.Show();
}

void Bunting::Create() {
  if (build_ == BuntingBuild::Snpp) {
    main_.SetTitle("Vireo - PM Version - SNPP Client");
    main_.Enable(kIdViewLog, false);
  } else if (lanMode_ && s_.config.global.lanServerName[0] != '\0') {
    main_.SetTitle("Vireo - PM Version - Lan Server Client");
  }

  // Names are inserted at positions 0, 1, 2 and so on. With 2 names and 1 group the list becomes
  // name0, name1, group0 and then the blank entry, which the inserts push to the end.
  main_.WaitCursor(true);
  // The blank entry goes in first; every name is then put before it, so
  // it ends up last.
  char blank[kBlankEntryLength + 1];
  std::memset(blank, ' ', kBlankEntryLength);
  blank[kBlankEntryLength] = '\0';
  main_.ListInsert(kIdRecipient, 0, blank);
  int position = 0;
  for (int i = 0; i < s_.config.nameCount; ++i) {
    main_.ListInsert(kIdRecipient, position++, s_.config.names[static_cast<size_t>(i)].name);
  }
  for (int i = 0; i < s_.config.groupCount; ++i) {
    main_.ListInsert(kIdRecipient, position++, s_.config.groups[static_cast<size_t>(i)].groupName);
  }
  main_.ListSelect(kIdRecipient, 0);

  if (lanMode_) {
    char now[kFormDateTimeCapacity];
    FormatText(now, sizeof now, "%t");
    main_.SetText(kIdDateTime, now);
    main_.SetText(kIdMinutes, "0");
    // Any value other than 1, 2 or 3 selects Page Now. Because Create runs once from Start, this
    // is the initial 0.
    int radio = kIdPageNow;
    if (timingChoice_ == 1) radio = kIdInMinutes;
    if (timingChoice_ == 2) radio = kIdAtTime;
    if (timingChoice_ == 3) radio = kIdDeleteAt;
    main_.CheckRadio(radio);
  }
  main_.WaitCursor(false);
}

void Bunting::MainCommand(void *context, int id) {
  static_cast<Bunting *>(context)->Command(id);
}

void Bunting::Command(int id) {
  switch (id) {
    case kIdPage:
      if (!paging_) Page();
      return;
    case kIdExit:
      // Exit is disabled during a page; the close box asks the same.
      if (paging_) return;
      // The abort is raised before the close so that anything still checking the flag stops.
      s_.abortFlag.store(1);
      main_.Close();
      return;
    case kIdClearMessage:
      main_.SetText(kIdMessage, "");
      return;
    case kIdEditSetup:
      // What the editor does is not examined.
      services_.startEditor("page.ini");
      return;
    case kIdViewLog:
    case kIdStatus:
      // The information window waits for its own loop; not in the middle
      // of a page, whose engine runs on this thread.
      if (!paging_) ShowInfo(id);
      return;
    default:
      return;
  }
}

void Bunting::ReadForm() {
  main_.GetText(kIdRecipient, recipient_, sizeof recipient_);
  TrimBlanks(recipient_);
  main_.GetText(kIdMessage, message_.get(), kMessageCapacity);
  // A CR from the editor becomes a blank, so "a\r\nb" is read as "a \nb".
  for (char *p = message_.get(); *p != '\0'; ++p) {
    if (*p == '\r') *p = ' ';
  }
  // The timing fields are cleared first, so outside LAN mode they stay empty with choice 0. In LAN
  // mode a later checked radio overrides an earlier one, and none checked means now.
  timingChoice_ = 0;
  minutes_[0] = '\0';
  dateTime_[0] = '\0';
  if (lanMode_) {
    main_.GetText(kIdMinutes, minutes_, sizeof minutes_);
    main_.GetText(kIdDateTime, dateTime_, sizeof dateTime_);
    if (main_.IsChecked(kIdInMinutes)) timingChoice_ = 1;
    if (main_.IsChecked(kIdAtTime)) timingChoice_ = 2;
    if (main_.IsChecked(kIdDeleteAt)) timingChoice_ = 3;
  }
}

void Bunting::Page() {
  ReadForm();
  // paging_ is set before any path can pump events. While IdleHook dispatches, Command may be
  // re-entered, and paging_ is what keeps Page, Exit and the information window out.
  paging_ = true;
  main_.Enable(kIdPage, false);
  main_.Enable(kIdExit, false);
  status_ = main_.OpenOwned(kStatusDialog);
  if (status_ != nullptr) {
    status_->SetCommandHandler(StatusCommand, this);
    status_->Show();
  }
  // A cancel (or the Exit) of an earlier page must not stop this one.
  s_.abortFlag.store(0);

  // Only the SNPP path returns at once. The other two are synchronous, and their result goes
  // straight to FinishPage.
  if (build_ == BuntingBuild::Snpp) {
    SendSnpp();
    return;  // BusyTimer finishes the page
  }
  FinishPage(lanMode_ ? SendRequest() : PageLocally());
}

void Bunting::SendSnpp() {
  if (status_ != nullptr) {
    status_->SetText(kIdStatusText, "Sending Page to SNPP server - Please Wait");
    status_->Repaint();
  }
  // The worker gets no pointer into this object's form. It works only on these ServerState copies,
  // made before the thread starts.
  CopyField(s_.pageRecipient, sizeof s_.pageRecipient, recipient_);
  CopyField(s_.pageMessage, sizeof s_.pageMessage, message_.get());
  // The busy flag is raised here, before the thread exists, so the first BusyTimer tick cannot
  // find it clear and join a send that has not begun.
  SetFlag(s_, kFlagSnppBusy);
  int (*send)(ServerState &) = services_.snppSendPage;
  ServerState *state = &s_;
  worker_ = std::thread([send, state] { send(*state); });
  main_.StartTimer(kBusyPollMs, BusyTimer, this);
}

void Bunting::BusyTimer(void *context) {
  Bunting *self = static_cast<Bunting *>(context);
  // While the flag is set the timer is re-armed, about every 500 ms. Once it is clear, the worker
  // is joined before pageResult is read.
  if (FlagSet(self->s_, kFlagSnppBusy)) {
    self->main_.StartTimer(kBusyPollMs, BusyTimer, self);
    return;
  }
  self->worker_.join();
  self->FinishPage(self->s_.pageResult.load());
}

int Bunting::SendRequest() {
  PageForm form{recipient_, message_.get(), minutes_, dateTime_, FormTiming::Now};
  if (timingChoice_ == 1) form.timing = FormTiming::InMinutes;
  if (timingChoice_ == 2) form.timing = FormTiming::AtTime;
  if (timingChoice_ == 3) form.timing = FormTiming::Delete;
  // The reply length is zeroed, so a build or send failure that never reaches the hook cannot
  // leave an earlier reply to be judged.
  s_.replyLength = 0;
  if (BuildAndSendRequestWithGroups(s_, form) != 0) return 1;
  // SendRequestHook returns 0 even when every pipe attempt failed. An empty reply then fails
  // ReplyIsOk, and this returns 1.
  return ReplyIsOk(s_.reply, s_.replyLength) ? 0 : 1;
}

int Bunting::PageLocally() {
  // A negative QueuePage result is a failure. Otherwise the dispatch pass's own result decides the
  // page.
  if (QueuePage(s_, recipient_, message_.get(), true) < 0) return 1;
  return services_.dispatchPass(s_);
}

void Bunting::FinishPage(int result) {
  // Resetting status_ destroys the status window, and Cancel and StatusHook then see a null
  // status_.
  status_.reset();
  main_.Enable(kIdPage, true);
  main_.Enable(kIdExit, true);
  paging_ = false;
  if (result != 0) main_.MessageBox(kMessageTitle, kPageErrorText, MessageIcon::Warning);
}

void Bunting::StatusCommand(void *context, int id) {
  if (id == kIdCancel) static_cast<Bunting *>(context)->Cancel();
}

void Bunting::Cancel() {
  if (!paging_) return;
  s_.abortFlag.store(1);
  // Only the SNPP path needs its connection cut. The local engine stops on its own at its next
  // look at abortFlag.
  if (build_ == BuntingBuild::Snpp) services_.snppAbort();
  if (status_ != nullptr) {
    status_->SetText(kIdStatusText, "Canceling Page");
    status_->Repaint();
  }
}

void Bunting::InfoCommand(void *context, int id) {
  Bunting *self = static_cast<Bunting *>(context);
  // Both OK and the Cancel id close the window. Closing ends RunModal in ShowInfo.
  if ((id == kIdInfoOk || id == kIdCancel) && self->info_ != nullptr) self->info_->Close();
}

void Bunting::ShowInfo(int button) {
  // The button stays disabled while the modal loop runs, so a second click cannot open a nested
  // information window.
  main_.Enable(button, false);
  std::unique_ptr<DialogWindow> info = main_.OpenOwned(kInfoDialog);
  if (info != nullptr) {
    // info_ is a borrowed pointer, valid only while RunModal runs. It is cleared before the
    // unique_ptr destroys the window.
    info_ = info.get();
    info->SetCommandHandler(InfoCommand, this);
    FillInfo(*info, button == kIdStatus);
    info->RunModal();
    info_ = nullptr;
  }
  main_.Enable(button, true);
}

void Bunting::FillInfo(DialogWindow &info, bool queues) {
  main_.WaitCursor(true);
  if (lanMode_) {
    FillFromReply(info, queues);
  } else if (!queues) {
    FillFromLogFile(info);
  }
  main_.WaitCursor(false);
}

void Bunting::FillFromReply(DialogWindow &info, bool queues) {
  std::unique_ptr<PageRequest> request(new (std::nothrow) PageRequest());
  std::unique_ptr<uint8_t[]> record(new (std::nothrow) uint8_t[kRequestRecordSize]);
  // If either allocation fails, the list is left empty.
  if (request == nullptr || record == nullptr) return;
  request->version = 1;
  request->command = queues ? kCommandShowQueues : kCommandShowLog;
  request->option = queues ? 1 : 0;
  size_t length = EncodePageRequest(*request, record.get(), kRequestRecordSize);
  s_.replyLength = 0;
  // The reply is always zeroed first, so an encoding failure or a missing hook shows an empty
  // list.
  if (length == 0 || s_.hooks.sendRequestHook == nullptr) return;
  s_.hooks.sendRequestHook(static_cast<int>(length), record.get());

  // One entry per line; a text after the last line feed is not shown.
  const char *reply = s_.reply;
  size_t replyLength = static_cast<size_t>(s_.replyLength);
  // The clamp keeps the scan inside s_.reply whatever length the hook stored.
  if (replyLength > sizeof s_.reply) replyLength = sizeof s_.reply;
  size_t start = 0;
  for (size_t i = 0; i < replyLength; ++i) {
    if (reply[i] != '\n') continue;
    size_t end = i;
    // For "ab\r\ncd\n" the lines are "ab" and "cd": a CR right before the LF is dropped.
    if (end > start && reply[end - 1] == '\r') --end;
    char line[kInfoLineCapacity];
    CopyFieldN(line, sizeof line, reply + start, end - start);
    // Queue lines are appended and keep the reply's order. Log lines are inserted at the top, so
    // the reply's last line is shown first.
    info.ListInsert(kIdInfoList, queues ? kListEnd : 0, line);
    start = i + 1;
  }
}

void Bunting::FillFromLogFile(DialogWindow &info) {
  char logName[kLogFileNameCapacity];
  GetLogFileName(logName, sizeof logName);
  TextReader log;
  if (log.Open(logName) != 0) return;  // no log: an empty list
  char line[kInfoLineCapacity];
  size_t got;
  while ((got = log.ReadLine(line, sizeof line)) > 0) {
    // A piece without an LF is either a line too long for the buffer or a final line with no line
    // end. The inner loop discards the rest of a long line, and at end of file it reads 0 and
    // stops.
    bool whole = line[got - 1] == '\n';
    if (!whole) {
      // A line longer than the list shows: keep its start, drop the rest.
      char rest[kInfoLineCapacity];
      size_t more;
      do {
        more = log.ReadLine(rest, sizeof rest);
      } while (more > 0 && rest[more - 1] != '\n');
    }
    // Pieces of fewer than 4 bytes are skipped: "ab\n" (3) is dropped, "abc\n" (4) is kept as
    // "abc".
    if (got < kMinLogPiece) continue;
    line[std::strcspn(line, "\r\n")] = '\0';
    // Inserting at 0 reverses the file order, so the last line read is listed first.
    info.ListInsert(kIdInfoList, 0, line);
  }
}

// The engine calls this while paging. Text from any thread other than the window thread, or with
// no status window open, is dropped.
void Bunting::StatusHook(const char *text) {
  Bunting *self = activeBunting;
  // Windows belong to the window thread: a text reported from elsewhere
  // (the SNPP worker) is not shown.
  if (self == nullptr || std::this_thread::get_id() != self->windowThread_ ||
      self->status_ == nullptr) {
    return;
  }
  self->status_->SetText(kIdStatusText, text);
  self->status_->Repaint();
}

// Events are pumped only on the window thread and only until an abort is raised. The result is
// always 0.
int Bunting::IdleHook() {
  Bunting *self = activeBunting;
  if (self != nullptr && self->s_.abortFlag.load() == 0 &&
      std::this_thread::get_id() == self->windowThread_) {
    self->main_.DispatchPending();
  }
  return 0;
}

int Bunting::SendRequestHook(int length, const uint8_t *record) {
  Bunting *self = activeBunting;
  if (self == nullptr || length < 0) return 0;
  ServerState &s = self->s_;
  char path[kPipePathCapacity];
  // The reply is cleared before anything else, so even a failed path-building step leaves an empty
  // reply.
  s.reply[0] = '\0';
  s.replyLength = 0;
  if (PagedPipePath(s.config.global.lanServerName, path, sizeof path) != 0) return 0;
  // Up to kRequestAttempts (3) pipe calls are made, each with a 10 s timeout. kPipeMoreData counts
  // as success, keeping whatever part fit in kRequestReplyCapacity.
  for (int attempt = 0; attempt < kRequestAttempts; ++attempt) {
    size_t got = 0;
    int rc = self->services_.pipeCall(path, record, static_cast<size_t>(length), s.reply,
                                      kRequestReplyCapacity, &got, kRequestTimeoutMs);
    if (rc == kPipeOk || rc == kPipeMoreData) {
      s.replyLength = static_cast<int32_t>(got);
      break;
    }
  }
  // Success and failure alike return 0. Callers learn the outcome only from s.replyLength and
  // s.reply.
  return 0;
}
