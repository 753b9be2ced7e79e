// bunting's dialog logic through the fake window: the recipient list, the
// titles and LAN-mode fields, the page in each build and mode (buttons,
// status window, error boxes, cancel), the information window and the
// small buttons.  The senders (SNPP client, engine, pipe, editor) are
// replaced by recorders.
#include "apps/bunting/bunting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "apps/bunting/dialogs.h"
#include "common/format.h"
#include "server/request.h"
#include "tests/support/directory.h"
#include "tests/support/fake_window.h"
#include "tests/support/scratch.h"

namespace {

// The recipient list's last entry. Local paging treats it as nobody, and in LAN mode it sends an
// empty name.
const std::string kBlankEntry(56, ' ');

// --- recorders behind BuntingServices --------------------------------------

struct Recorder {
  // SNPP worker: holds until released, then returns snppResult.
  std::mutex lock;
  // One condition variable under lock carries both signals: the worker sets snppStarted and waits
  // for snppRelease, and the fixture waits for snppStarted and sets snppRelease.
  std::condition_variable changed;
  bool snppRelease = false;
  bool snppStarted = false;
  int snppResult = 0;
  std::string snppRecipient, snppMessage;
  // Atomic because the destructor's abort and the test's polling thread touch it from different
  // threads.
  std::atomic<int> snppAborts{0};
  // Engine.
  int dispatchCalls = 0;
  int dispatchResult = 0;
  std::vector<std::string> queuedNames, queuedMessages;
  // Pipe.
  std::vector<std::string> replies;  // one per transaction; "" = the pipe is missing
  // requests and paths grow by one for each pipe transaction, retries included.
  std::vector<PageRequest> requests;
  std::vector<std::string> paths;
  // Editor.
  std::vector<std::string> editorFiles;
  // What the window looked like while the page was sent.
  bool pageEnabledDuringSend = true, exitEnabledDuringSend = true;
  FakeWindow *main = nullptr;
};
// Set by the fixture's constructor and cleared in its destructor. The fake services are plain
// functions and reach the recorder only through this pointer, so they must not run outside a test.
Recorder *rec = nullptr;

// Called from inside a send, so it records whether Page and Exit were disabled while the page was
// going out.
void NoteButtons() {
  rec->pageEnabledDuringSend = rec->main->IsEnabled(kIdPage);
  rec->exitEnabledDuringSend = rec->main->IsEnabled(kIdExit);
}

// Runs on bunting's worker thread: it records the page, signals snppStarted, then blocks until
// ReleaseSnpp. The result is stored before the busy flag is cleared, so a timer tick that finds
// the flag clear reads the final result.
int FakeSnppSendPage(ServerState &s) {
  std::unique_lock<std::mutex> hold(rec->lock);
  rec->snppStarted = true;
  rec->snppRecipient = s.pageRecipient;
  rec->snppMessage = s.pageMessage;
  // Off the window thread: must not reach the status window.
  s.hooks.statusHook("from the worker");
  rec->changed.notify_all();
  rec->changed.wait(hold, [] { return rec->snppRelease; });
  s.pageResult.store(rec->snppResult);
  ClearFlag(s, kFlagSnppBusy);
  return rec->snppResult;
}

void FakeSnppAbort() {
  ++rec->snppAborts;
}

// Stands in for one engine pass over the Now queue: records and empties it, then reports two
// status texts around an idleHook call. The window dispatches waiting events inside idleHook, so a
// Cancel pressed there lands between the two texts.
int FakeDispatchPass(ServerState &s) {
  ++rec->dispatchCalls;
  NoteButtons();
  for (const PageItem &p : NowPages(s)) {
    rec->queuedNames.push_back(p.name);
    rec->queuedMessages.push_back(p.message);
  }
  EmptyNowQueue(s);
  s.hooks.statusHook("Calling System - Please Wait");
  s.hooks.idleHook();
  s.hooks.statusHook("Sent Message");
  return rec->dispatchResult;
}

int FakeStartEditor(const char *file) {
  rec->editorFiles.push_back(file);
  return 0;
}

// Decodes and keeps each request, then answers with the next queued reply, or OK once they run
// out. An empty reply returns 2 with no reply bytes, as if the pipe did not exist, and longer
// replies are cut to replyCapacity.
int FakePipeCall(const char *path, const void *request, size_t requestLength, void *reply,
                 size_t replyCapacity, size_t *replyLength, int) {
  NoteButtons();
  rec->paths.push_back(path);
  PageRequest decoded;
  DecodePageRequest(static_cast<const uint8_t *>(request), requestLength, &decoded);
  rec->requests.push_back(decoded);
  *replyLength = 0;
  std::string answer = rec->replies.empty() ? "OK" : rec->replies.front();
  if (!rec->replies.empty()) rec->replies.erase(rec->replies.begin());
  if (answer.empty()) return 2;  // the pipe does not exist
  size_t n = std::min(answer.size(), replyCapacity);
  std::memcpy(reply, answer.data(), n);
  *replyLength = n;
  return 0;
}

// Positional, so the order must follow the fields of BuntingServices.
BuntingServices Recorders() {
  return {FakeSnppSendPage, FakeSnppAbort, FakeDispatchPass, FakeStartEditor, FakePipeCall};
}

// --- fixture ---------------------------------------------------------------------

class BuntingTest : public ::testing::Test {
 protected:
  // dir_ is declared before cwd_, so the scratch folder exists before it becomes the current
  // folder. The directory holds two people on Tap1 and the group Team of both.
  BuntingTest() : cwd_(dir_.Path()), s_(CreateServerState()) {
    rec = &rec_;
    AddSystem(*s_, "Tap1", 230);
    AddPerson(*s_, "Ann", "111", "Tap1", PagerType::Alphanumeric);
    AddPerson(*s_, "Bill", "5551234", "Tap1", PagerType::Alphanumeric);
    AddGroup(*s_, "Team", "Ann,Bill,");
  }
  // bunting_ goes first, because its destructor can still call the fake abort, which needs rec.
  ~BuntingTest() override {
    bunting_.reset();
    rec = nullptr;
  }

  // Makes the window and the logic for build, with the LAN mode flag as
  // given, and starts them.
  void Open(BuntingBuild build, bool lanFlag, int startup = 0) {
    // The flag must be set before the window is built, since BuntingMainDialog takes the state
    // that holds it. Open never clears it, so loops clear it themselves.
    if (lanFlag) SetFlag(*s_, kFlagLanMode);
    window_ = std::make_unique<FakeWindow>(BuntingMainDialog(build, *s_));
    rec_.main = window_.get();
    bunting_ = std::make_unique<Bunting>(*s_, build, *window_, Recorders());
    // A nonzero startup value makes Start show the startup-errors box.
    bunting_->Start(startup);
  }

  FakeWindow &W() { return *window_; }
  FakeControl &C(int id) { return window_->Control(id); }

  // Picks recipient entry text and types message.
  void Fill(const std::string &recipient, const std::string &message) {
    // Selects the entry by its text, so Fill fails the test if the recipient is not in the list.
    std::vector<std::string> &items = C(kIdRecipient).items;
    auto at = std::find(items.begin(), items.end(), recipient);
    ASSERT_NE(at, items.end()) << recipient;
    W().ListSelect(kIdRecipient, static_cast<int>(at - items.begin()));
    W().SetText(kIdMessage, message.c_str());
  }

  std::vector<std::string> Messages() {
    std::vector<std::string> out;
    for (const FakeMessage &m : W().Record().messages) out.push_back(m.title + ": " + m.text);
    return out;
  }

  void ReleaseSnpp(int result) {
    // Both fields change under the lock before the notify, so the worker's wait predicate cannot
    // miss the release.
    std::lock_guard<std::mutex> hold(rec_.lock);
    rec_.snppResult = result;
    rec_.snppRelease = true;
    rec_.changed.notify_all();
  }

  void WaitSnppStarted() {
    std::unique_lock<std::mutex> hold(rec_.lock);
    rec_.changed.wait(hold, [&] { return rec_.snppStarted; });
  }

  // Waits for the worker to clear the busy flag, then fires the timer
  // that ends the page.
  void PollUntilDone() {
    while (FlagSet(*s_, kFlagSnppBusy)) std::this_thread::yield();
    ASSERT_TRUE(W().FireTimer());
    EXPECT_FALSE(bunting_->Paging());
  }

  // Local pages log "Queued: ..." into log.txt of the current folder.
  ScratchDir dir_;
  ScopedCwd cwd_;
  Recorder rec_;
  StatePtr s_;
  std::unique_ptr<FakeWindow> window_;
  std::unique_ptr<Bunting> bunting_;
};

// Title and text joined the way Messages() joins them.
const char kPageErrorBox[] = "PM Page: There was a error sending the page.";

// --- the main window on creation --------------------------------------------------

TEST_F(BuntingTest, RecipientListHoldsNamesThenGroupsThenTheBlankEntryLast) {
  const struct {
    BuntingBuild build;
    bool lan;
  } rows[] = {{BuntingBuild::Snpp, false}, {BuntingBuild::Lan, false}, {BuntingBuild::Lan, true}};
  for (const auto &r : rows) {
    // Each row starts from a fresh Bunting and a cleared LAN flag, because Open only ever sets it.
    bunting_.reset();
    ClearFlag(*s_, kFlagLanMode);
    Open(r.build, r.lan);
    EXPECT_EQ(C(kIdRecipient).items,
              (std::vector<std::string>{"Ann", "Bill", "Team", kBlankEntry}));
    EXPECT_EQ(C(kIdRecipient).selected, 0);
    EXPECT_TRUE(W().Record().shown);
    // The wait pointer is turned on once during creation and is off again when creation ends.
    EXPECT_EQ(W().Record().waitCursorOns, 1);
    EXPECT_FALSE(W().Record().waitCursor) << "the normal pointer comes back";
  }
}

TEST_F(BuntingTest, StartupErrorsAreShownAndAnEmptyDirectoryLeavesTheBlankEntry) {
  // With no names and no groups, the list holds only the blank entry, and startup 1 brings the
  // warning box.
  s_->config.nameCount = 0;
  s_->config.groupCount = 0;
  Open(BuntingBuild::Snpp, false, 1);
  ASSERT_EQ(W().Record().messages.size(), 1u);
  EXPECT_EQ(W().Record().messages[0].title, "PM Page");
  EXPECT_EQ(W().Record().messages[0].text, "There were startup errors.  Check LOG.TXT file.");
  EXPECT_EQ(W().Record().messages[0].icon, MessageIcon::Warning);
  EXPECT_EQ(C(kIdRecipient).items, std::vector<std::string>{kBlankEntry});
}

TEST_F(BuntingTest, TitleDialogAndViewLogFollowTheBuildAndMode) {
  // The SNPP build keeps dialog 221 and its SNPP title even with the LAN flag set, and never
  // enables View Log. The LAN build uses dialog 222 only with the flag, and its title names the
  // LAN server only when lanServerName is not empty.
  const struct {
    const char *what;
    BuntingBuild build;
    bool lan;
    const char *server;
    int dialog;
    const char *title;
    bool viewLog;
  } rows[] = {
      {"SNPP build", BuntingBuild::Snpp, false, "", 221, "Vireo - PM Version - SNPP Client", false},
      {"SNPP build with paged running", BuntingBuild::Snpp, true, "", 221,
       "Vireo - PM Version - SNPP Client", false},
      {"LAN build, local paging", BuntingBuild::Lan, false, "", 221, "Vireo - PM Version", true},
      {"LAN build, local paged", BuntingBuild::Lan, true, "", 222, "Vireo - PM Version", true},
      {"LAN build, paged on a LAN server", BuntingBuild::Lan, true, "host", 222,
       "Vireo - PM Version - Lan Server Client", true},
  };
  for (const auto &r : rows) {
    bunting_.reset();
    ClearFlag(*s_, kFlagLanMode);
    // An empty server name clears what the previous row left.
    CopyField(s_->config.global.lanServerName, sizeof s_->config.global.lanServerName, r.server);
    Open(r.build, r.lan);
    EXPECT_EQ(W().Record().layout->id, r.dialog) << r.what;
    EXPECT_EQ(W().Record().title, r.title) << r.what;
    EXPECT_EQ(W().IsEnabled(kIdViewLog), r.viewLog) << r.what;
  }
}

TEST_F(BuntingTest, LanModeFieldsStartWithNowZeroMinutesAndPageNow) {
  Open(BuntingBuild::Lan, true);
  // The field is checked for its shape, two-digit fields as in 12-31-96 23:59, not for the clock's
  // value.
  EXPECT_TRUE(std::regex_match(C(kIdDateTime).text, std::regex(R"(\d\d-\d\d-\d\d \d\d:\d\d)")))
      << C(kIdDateTime).text;
  EXPECT_EQ(C(kIdMinutes).text, "0");
  EXPECT_TRUE(C(kIdPageNow).checked);
  for (int id : {kIdInMinutes, kIdAtTime, kIdDeleteAt}) EXPECT_FALSE(C(id).checked) << id;
}

// --- LAN mode: requests over the pipe ------------------------------------------

TEST_F(BuntingTest, LanModeSendsTheFormAsOneRequestAndReportsEveryFailure) {
  // The minute field carries the minute of the form's time: 15 for In Minutes, 59 from 23:59. An
  // At Time page with an empty date field makes no transaction and shows the error box. A missing
  // pipe is tried three times before the error, and an answer on the second try counts as success.
  // Delete At with the blank entry sends an empty name.
  const struct {
    const char *what;
    const char *recipient;
    int radio;
    const char *minutes;
    const char *dateTime;
    std::vector<std::string> replies;
    size_t transactions;
    int16_t command, timing;
    const char *name;
    int minute;
    bool error;
  } rows[] = {
      {"page now",
       "Bill",
       kIdPageNow,
       "0",
       "",
       {"OK"},
       1,
       kCommandPage,
       kTimingNow,
       "Bill",
       0,
       false},
      {"a group goes by its name",
       "Team",
       kIdPageNow,
       "0",
       "",
       {"OK"},
       1,
       kCommandPage,
       kTimingNow,
       "Team",
       0,
       false},
      {"in minutes",
       "Ann",
       kIdInMinutes,
       "15",
       "",
       {"OK"},
       1,
       kCommandPage,
       kTimingInMinutes,
       "Ann",
       15,
       false},
      {"at a time",
       "Ann",
       kIdAtTime,
       "0",
       "12-31-96 23:59",
       {"OK"},
       1,
       kCommandPage,
       kTimingAtTime,
       "Ann",
       59,
       false},
      {"at a time with the date emptied sends nothing",
       "Ann",
       kIdAtTime,
       "0",
       "",
       {},
       0,
       0,
       0,
       "",
       0,
       true},
      {"delete all with the blank entry",
       kBlankEntry.c_str(),
       kIdDeleteAt,
       "0",
       "00-00-00 00:00",
       {"OK"},
       1,
       kCommandDeleteAt,
       0,
       "",
       0,
       false},
      {"paged refuses",
       "Bill",
       kIdPageNow,
       "0",
       "",
       {"ERR: Invalid name or Now queue is full"},
       1,
       kCommandPage,
       kTimingNow,
       "Bill",
       0,
       true},
      {"paged gone: three tries, then the error",
       "Bill",
       kIdPageNow,
       "0",
       "",
       {"", "", ""},
       3,
       kCommandPage,
       kTimingNow,
       "Bill",
       0,
       true},
      {"paged answers the second try",
       "Bill",
       kIdPageNow,
       "0",
       "",
       {"", "OK"},
       2,
       kCommandPage,
       kTimingNow,
       "Bill",
       0,
       false},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    bunting_.reset();
    rec_.requests.clear();
    Open(BuntingBuild::Lan, true);
    // Replies are set per row; an empty list makes every transaction answer OK.
    rec_.replies = r.replies;
    Fill(r.recipient, "Hello");
    W().CheckRadio(r.radio);
    W().SetText(kIdMinutes, r.minutes);
    W().SetText(kIdDateTime, r.dateTime);
    ASSERT_TRUE(W().Press(kIdPage));
    ASSERT_EQ(rec_.requests.size(), r.transactions);
    if (r.transactions > 0) {
      const PageRequest &q = rec_.requests.back();
      EXPECT_EQ(q.command, r.command);
      EXPECT_EQ(q.timing, r.timing);
      EXPECT_STREQ(q.name, r.name);
      EXPECT_EQ(q.minute, r.minute);
      EXPECT_STREQ(q.message, "Hello");
      // With no LAN server name, the request goes to the local pipe.
      EXPECT_EQ(rec_.paths.back(), "\\PIPE\\PAGED");
      // Captured by NoteButtons inside the pipe call.
      EXPECT_FALSE(rec_.pageEnabledDuringSend);
      EXPECT_FALSE(rec_.exitEnabledDuringSend);
    }
    EXPECT_EQ(Messages(),
              r.error ? std::vector<std::string>{kPageErrorBox} : std::vector<std::string>{});
    EXPECT_TRUE(W().IsEnabled(kIdPage));
    EXPECT_TRUE(W().IsEnabled(kIdExit));
    // Every row, including the one that sends nothing, opens status dialog 280 exactly once and
    // closes it.
    ASSERT_EQ(W().Record().opened.size(), 1u);
    EXPECT_EQ(W().Opened(0).layout->id, 280);
    EXPECT_FALSE(W().Opened(0).alive) << "the status window is gone after the page";
  }
}

TEST_F(BuntingTest, RequestsGoToTheLanServersPipeAndMessageLinesKeepABlankBeforeTheLineFeed) {
  // With a LAN server named, the pipe path gains the server prefix, and the message's CRLF becomes
  // a blank and a bare line feed.
  CopyField(s_->config.global.lanServerName, sizeof s_->config.global.lanServerName, "host:7170");
  Open(BuntingBuild::Lan, true);
  Fill("Bill", "first\r\nsecond");
  W().Press(kIdPage);
  ASSERT_EQ(rec_.requests.size(), 1u);
  EXPECT_EQ(rec_.paths[0], "\\\\host:7170\\PIPE\\PAGED");
  EXPECT_STREQ(rec_.requests[0].message, "first \nsecond");
}

// --- SNPP build: the worker thread and the busy-flag timer ------------------------

TEST_F(BuntingTest, SnppPageRunsOnAWorkerWhileTheWindowPollsEvery500Ms) {
  const struct {
    const char *what;
    int result;
    bool cancel;
    bool error;
  } rows[] = {
      {"accepted", 0, false, false},
      {"refused", -1, false, true},
      {"no answer after SEND", 1, false, true},
      {"cancelled before the message went out", 0, true, false},
      {"cancelled later: the client's failure is shown", 1, true, true},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    bunting_.reset();
    rec_.snppRelease = rec_.snppStarted = false;
    rec_.snppAborts = 0;
    s_->abortFlag.store(1);  // left over from an earlier cancel: must not stop this page
    Open(BuntingBuild::Snpp, false);
    Fill("Team", "Lunch\r\nnow");
    ASSERT_TRUE(W().Press(kIdPage));
    WaitSnppStarted();
    EXPECT_EQ(rec_.snppRecipient, "Team");
    EXPECT_EQ(rec_.snppMessage, "Lunch \nnow");
    EXPECT_FALSE(W().IsEnabled(kIdPage));
    EXPECT_FALSE(W().IsEnabled(kIdExit));
    // Press returns false on a disabled button, so the exit attempt changes nothing.
    EXPECT_FALSE(W().Press(kIdExit)) << "Exit is disabled during a page";
    FakeWindow *status = W().LiveChild();
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->Control(kIdStatusText).text, "Sending Page to SNPP server - Please Wait");
    EXPECT_EQ(W().TimerMs(), 500);
    // Still busy: the timer looks again in 500 ms.
    ASSERT_TRUE(W().FireTimer());
    EXPECT_EQ(W().TimerMs(), 500);
    EXPECT_TRUE(bunting_->Paging());
    // Cancel sets abortFlag, calls the abort service exactly once and changes the status text,
    // while the worker keeps waiting.
    if (r.cancel) {
      ASSERT_TRUE(status->Press(kIdCancel));
      EXPECT_EQ(status->Control(kIdStatusText).text, "Canceling Page");
      EXPECT_NE(s_->abortFlag.load(), 0);
      EXPECT_EQ(rec_.snppAborts.load(), 1);
    } else {
      EXPECT_EQ(s_->abortFlag.load(), 0);
    }
    // Result 0 after a cancel shows no box, but result 1 shows the error box even though the page
    // was cancelled.
    ReleaseSnpp(r.result);
    PollUntilDone();
    std::vector<std::string> texts = {"Sending Page to SNPP server - Please Wait"};
    if (r.cancel) texts.push_back("Canceling Page");
    // The worker's own status text is absent from this list.
    EXPECT_EQ(W().Opened(0).controls[kIdStatusText].texts, texts);
    EXPECT_FALSE(W().Opened(0).alive);
    EXPECT_TRUE(W().IsEnabled(kIdPage));
    EXPECT_TRUE(W().IsEnabled(kIdExit));
    EXPECT_EQ(Messages(),
              r.error ? std::vector<std::string>{kPageErrorBox} : std::vector<std::string>{});
  }
}

TEST_F(BuntingTest, ClosingWhileAnSnppPageRunsAbortsAndJoinsTheWorker) {
  Open(BuntingBuild::Snpp, false);
  W().Press(kIdPage);
  WaitSnppStarted();
  // The fake worker only ends when released; the abort of the
  // destructor is what a real attempt would notice.
  std::thread releaser([&] {
    while (rec_.snppAborts.load() == 0) std::this_thread::yield();
    ReleaseSnpp(1);
  });
  // reset() returns only after the worker ends, and the worker ends only after the releaser sees
  // the abort, so a destructor that joined without aborting would hang here.
  bunting_.reset();
  releaser.join();
  EXPECT_EQ(rec_.snppAborts.load(), 1);
}

// --- LAN build without paged: local paging ----------------------------------------

TEST_F(BuntingTest, LocalPagingQueuesAndDispatchesWithEngineTextsInTheStatusWindow) {
  // A group queues each member by name, while the blank entry queues nobody, skips dispatch and
  // shows the error box. A Cancel pressed during idleHook adds Canceling Page between the engine's
  // two texts and, with result 0, shows no box.
  const struct {
    const char *what;
    std::string recipient;
    int dispatchResult;
    bool cancelInIdle;
    int dispatches;
    std::vector<std::string> queued;
    bool error;
  } rows[] = {
      {"delivered", "Bill", 0, false, 1, {"Bill"}, false},
      {"a group: every member", "Team", 0, false, 1, {"Ann", "Bill"}, false},
      {"delivery failed", "Bill", 1, false, 1, {"Bill"}, true},
      {"the blank entry is nobody", kBlankEntry, 0, false, 0, {}, true},
      {"cancelled from the status window", "Bill", 0, true, 1, {"Bill"}, false},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    bunting_.reset();
    rec_.dispatchCalls = 0;
    rec_.queuedNames.clear();
    rec_.dispatchResult = r.dispatchResult;
    Open(BuntingBuild::Lan, false);
    int dispatched = 0;
    // onDispatch runs each time the window dispatches waiting events, which happens inside
    // idleHook during the fake engine pass.
    W().Record().onDispatch = [&](FakeWindow &main) {
      ++dispatched;
      if (r.cancelInIdle) main.LiveChild()->Press(kIdCancel);
    };
    Fill(r.recipient, "Hi");
    ASSERT_TRUE(W().Press(kIdPage));
    EXPECT_EQ(rec_.dispatchCalls, r.dispatches);
    EXPECT_EQ(rec_.queuedNames, r.queued);
    if (r.dispatches > 0) {
      EXPECT_EQ(dispatched, 1) << "IdleHook dispatches the waiting events";
      EXPECT_FALSE(rec_.pageEnabledDuringSend);
      EXPECT_FALSE(rec_.exitEnabledDuringSend);
      std::vector<std::string> expected = {"Calling System - Please Wait"};
      if (r.cancelInIdle) expected.push_back("Canceling Page");
      expected.push_back("Sent Message");
      EXPECT_EQ(W().Opened(0).controls[kIdStatusText].texts, expected);
    }
    EXPECT_EQ(Messages(),
              r.error ? std::vector<std::string>{kPageErrorBox} : std::vector<std::string>{});
    EXPECT_TRUE(W().IsEnabled(kIdPage));
  }
}

TEST_F(BuntingTest, IdleHookStopsDispatchingOnceCancelled) {
  Open(BuntingBuild::Lan, false);
  int dispatched = 0;
  W().Record().onDispatch = [&](FakeWindow &) { ++dispatched; };
  // The first call dispatches; once abortFlag is set, idleHook returns without dispatching.
  s_->hooks.idleHook();
  s_->abortFlag.store(1);
  s_->hooks.idleHook();
  EXPECT_EQ(dispatched, 1);
}

// --- the information window -------------------------------------------------------

TEST_F(BuntingTest, InformationWindowShowsPagedsReplyNewestLogLineFirst) {
  const std::string longLine(200, 'x');
  // View Log sends ShowLog with option 0 and lists lines newest first, dropping a last line that
  // has no line feed. Status sends ShowQueues with option 1 and keeps paged's order. Lines longer
  // than 119 characters are cut to 119, and an empty reply, which the fake treats as a missing
  // pipe, leaves the list empty.
  const struct {
    const char *what;
    int button;
    std::string reply;
    int16_t command, option;
    std::vector<std::string> list;
  } rows[] = {
      {"View Log: newest first, a partial last line is not shown",
       kIdViewLog,
       "08-12-95 15:55 Paged: Ann\r\n08-12-95 15:56 Paged: Bill\npartial",
       kCommandShowLog,
       0,
       {"08-12-95 15:56 Paged: Bill", "08-12-95 15:55 Paged: Ann"}},
      {"Status: in order",
       kIdStatus,
       "Now queue:\nAnn\n",
       kCommandShowQueues,
       1,
       {"Now queue:", "Ann"}},
      {"long lines are cut to 119 characters",
       kIdStatus,
       longLine + "\n",
       kCommandShowQueues,
       1,
       {std::string(119, 'x')}},
      {"no reply: an empty list", kIdViewLog, "", kCommandShowLog, 0, {}},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    bunting_.reset();
    rec_.requests.clear();
    Open(BuntingBuild::Lan, true);
    rec_.replies = {r.reply};
    bool disabledWhileOpen = false;
    // onModal runs while the information dialog is open, so this captures whether the pressed
    // button was disabled then.
    W().Record().onModal = [&](FakeWindow &) { disabledWhileOpen = !W().IsEnabled(r.button); };
    ASSERT_TRUE(W().Press(r.button));
    // The count is checked as at least one, so retries after an empty reply do not fail the row.
    ASSERT_GE(rec_.requests.size(), 1u);
    EXPECT_EQ(rec_.requests[0].command, r.command);
    EXPECT_EQ(rec_.requests[0].option, r.option);
    // Information requests carry no message text.
    EXPECT_EQ(rec_.requests[0].messageLength, 0);
    ASSERT_EQ(W().Record().opened.size(), 1u);
    EXPECT_EQ(W().Opened(0).layout->id, 223);
    EXPECT_TRUE(W().Opened(0).modalRun);
    EXPECT_EQ(W().Opened(0).controls[kIdInfoList].items, r.list);
    EXPECT_TRUE(disabledWhileOpen);
    EXPECT_TRUE(W().IsEnabled(r.button));
  }
}

TEST_F(BuntingTest, ViewLogWithoutPagedReadsTheLogFileNewestFirst) {
  ScratchDir &dir = dir_;
  SetLogFileName(nullptr);
  Open(BuntingBuild::Lan, false);
  W().Press(kIdViewLog);
  EXPECT_TRUE(W().Opened(0).controls[kIdInfoList].items.empty()) << "no log file: empty list";

  // The empty line and the short ab line do not appear in the list, the 300-character line is cut
  // to 119, and the order is reversed.
  dir.Write("log.txt", "08-12-95 15:55 Paged: Ann\r\n\nab\n" + std::string(300, 'y') +
                           "\n08-12-95 15:56 Paged: Bill\n");
  W().Press(kIdViewLog);
  EXPECT_EQ(W().Opened(1).controls[kIdInfoList].items,
            (std::vector<std::string>{"08-12-95 15:56 Paged: Bill", std::string(119, 'y'),
                                      "08-12-95 15:55 Paged: Ann"}));
  EXPECT_TRUE(rec_.requests.empty()) << "no request without paged";
}

// --- small buttons -------------------------------------------------------------------

TEST_F(BuntingTest, ClearMessageEditSetupAndExit) {
  Open(BuntingBuild::Snpp, false);
  W().SetText(kIdMessage, "some text");
  W().Press(kIdClearMessage);
  EXPECT_EQ(C(kIdMessage).text, "");
  // Edit Setup opens page.ini through the editor service.
  W().Press(kIdEditSetup);
  EXPECT_EQ(rec_.editorFiles, std::vector<std::string>{"page.ini"});
  EXPECT_FALSE(W().Press(kIdViewLog)) << "View Log is disabled in the SNPP build";
  EXPECT_TRUE(W().Press(kIdExit));
  EXPECT_TRUE(W().Record().closed);
  // Exit closes the window and sets abortFlag.
  EXPECT_NE(s_->abortFlag.load(), 0);
}

TEST(BuntingCodePageTest, Cp850CharacterSetChoosesTheCp850Mapping) {
  const struct {
    const char *codeset;
    CodePage expected;
  } rows[] = {{"CP850", CodePage::CP850},
              {"IBM850", CodePage::CP850},
              {"UTF-8", CodePage::CP437},
              {nullptr, CodePage::CP437}};
  for (const auto &r : rows) {
    StatePtr s(CreateServerState());
    // CP850 and IBM850 select the code page 850 map; any other name, or none, selects CP437.
    ApplyCodePage(*s, r.codeset);
    EXPECT_EQ(s->config.global.mapCodePage, r.expected) << (r.codeset ? r.codeset : "null");
  }
}

}  // namespace
