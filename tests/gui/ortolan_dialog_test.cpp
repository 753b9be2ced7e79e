// ortolan's dialog logic through the fake window: the recipient list,
// a page from the dialog against a scripted SNPP server (what reaches
// the server, the status window and its texts, Page and Exit disabled
// meanwhile, the error box), Cancel, Exit, Clear Message and "Edit setup
// file"; and the dialog tables themselves.
#include "apps/ortolan/dialogs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "apps/ortolan/ortolan.h"
#include "tests/support/directory.h"
#include "tests/support/fake_snpp.h"
#include "tests/support/fake_window.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace {

class OrtolanDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(state_, nullptr);
    AddPerson(*state_, "Bill Smith", "5551234", "Tap1", PagerType::Alphanumeric);
    AddPerson(*state_, "Jane Doe", "5550000", "Tap1", PagerType::Alphanumeric);
    AddGroup(*state_, "Night Shift", "Bill Smith,Jane Doe,");
    CopyField(state_->config.global.hostName, sizeof state_->config.global.hostName, "127.0.0.1");
  }

  void UseServer(const FakeSnppServer &server) { state_->config.global.tcpPort = server.Port(); }

  // The status window of the page before.
  FakeWindowRecord &Status() { return window_.Opened(0); }

  ScratchDir dir_;
  ScopedCwd cwd_{dir_.Path()};  // the log and page.ini of the dialog
  StatePtr state_{CreateServerState()};
  FakeWindow window_{kOrtolanMainDialog};
  OrtolanDialog dialog_{*state_, window_};
};

TEST_F(OrtolanDialogTest, CreationTitlesAndListsNamesThenGroups) {
  dialog_.Create();
  EXPECT_EQ(window_.Record().title, kOrtolanTitle);
  FakeControl &list = window_.Control(kOrtolanRecipient);
  EXPECT_EQ(list.items, (std::vector<std::string>{"Bill Smith", "Jane Doe", "Night Shift"}));
  EXPECT_EQ(list.selected, 0);

  // Without page.ini the list is empty and nothing is selected.
  FakeWindow empty(kOrtolanMainDialog);
  StatePtr bare(CreateServerState());
  OrtolanDialog bareDialog(*bare, empty);
  bareDialog.Create();
  EXPECT_TRUE(empty.Control(kOrtolanRecipient).items.empty());
  EXPECT_EQ(empty.Control(kOrtolanRecipient).selected, -1);
}

TEST_F(OrtolanDialogTest, PageSendsTheFormWhileTheStatusWindowShowsProgress) {
  FakeSnppServer server;
  // The server holds its answer to PAGE until the attempt has dispatched the
  // window's events at least once, so the checks below always run during
  // the page, however fast the replies come.
  std::atomic<bool> dispatched{false};
  server.onCommand = [&](const std::string &word) {
    if (word != "PAGE") return;
    for (int i = 0; i < 1000 && !dispatched; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  server.Start();
  UseServer(server);
  dialog_.Create();
  window_.Control(kOrtolanRecipient).selected = 2;  // the group
  window_.Control(kOrtolanMessage).text = "Server room\r\ntoo warm";

  // What the user sees while the attempt dispatches the window's events.
  bool pageEnabled = true, exitEnabled = true, statusShown = false, exitPressed = true;
  window_.Record().onDispatch = [&](FakeWindow &) {
    pageEnabled = window_.IsEnabled(kOrtolanPage);
    exitEnabled = window_.IsEnabled(kOrtolanExit);
    statusShown = window_.LiveChild() != nullptr && window_.LiveChild()->Record().shown;
    exitPressed = window_.Press(kOrtolanExit);  // disabled: nothing happens
    dispatched = true;
  };
  ASSERT_TRUE(window_.Press(kOrtolanPage));
  EXPECT_FALSE(pageEnabled);
  EXPECT_FALSE(exitEnabled);
  EXPECT_TRUE(statusShown);
  EXPECT_FALSE(exitPressed);
  EXPECT_FALSE(window_.Record().closed);

  // Each CR of the editor's CR LF line ends became a blank.
  ASSERT_TRUE(server.WaitAllClosed());
  const std::string received = server.Received();
  EXPECT_NE(received.find("PAGE \"Night Shift\"\r\n"), std::string::npos) << received;
  EXPECT_NE(received.find("Server room \r\ntoo warm\r\n.\r\n"), std::string::npos) << received;
  EXPECT_EQ(state_->pageResult, 0);

  EXPECT_EQ(Status().layout, &kOrtolanStatusDialog);
  EXPECT_EQ(Status().title, "Pager Status");
  EXPECT_EQ(
      Status().Control(kOrtolanStatusText).texts,
      (std::vector<std::string>{"Connected", "Sent ID", "Sent message", "Closing connection"}));
  EXPECT_FALSE(Status().alive);
  EXPECT_TRUE(window_.Record().messages.empty());
  EXPECT_TRUE(window_.IsEnabled(kOrtolanPage));
  EXPECT_TRUE(window_.IsEnabled(kOrtolanExit));
  // The status hook belongs to the page: afterwards it shows nothing.
  EXPECT_EQ(state_->hooks.statusHook, DefaultHooks().statusHook);
}

TEST_F(OrtolanDialogTest, AFailedPageShowsTheErrorBox) {
  struct Row {
    const char *what;
    const char *sendReply;  // "" : no server at all
  };
  const Row rows[] = {
      {"the gateway refuses the page", "554 Message Failed"},
      {"nothing listens", ""},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    FakeWindow window(kOrtolanMainDialog);
    OrtolanDialog dialog(*state_, window);
    dialog.Create();
    FakeSnppServer server;
    server.replies["SEND"] = row.sendReply;
    if (row.sendReply[0] != '\0') {
      server.Start();
      UseServer(server);
    } else {
      state_->config.global.tcpPort = static_cast<uint16_t>(FreeTcpPort());
    }
    ASSERT_TRUE(window.Press(kOrtolanPage));
    ASSERT_EQ(window.Record().messages.size(), 1u);
    EXPECT_EQ(window.Record().messages[0].title, "Vireo");
    EXPECT_EQ(window.Record().messages[0].text, kOrtolanPageError);
    EXPECT_EQ(window.Record().messages[0].icon, MessageIcon::Error);
    EXPECT_TRUE(window.IsEnabled(kOrtolanPage));
    EXPECT_TRUE(window.IsEnabled(kOrtolanExit));
  }
}

TEST_F(OrtolanDialogTest, CancelEndsASilentServersPageWithoutAnError) {
  FakeSnppServer silent;
  silent.greeting = "";
  silent.Start();
  UseServer(silent);
  dialog_.Create();
  state_->abortFlag = 1;  // left over: opening the status window clears it
  int dispatches = 0;
  window_.Record().onDispatch = [&](FakeWindow &) {
    if (++dispatches == 3) {
      EXPECT_TRUE(window_.LiveChild()->Press(kOrtolanCancel));
    }
  };
  ASSERT_TRUE(window_.Press(kOrtolanPage));
  EXPECT_EQ(dispatches, 3);  // the attempt ended at its next look
  EXPECT_EQ(state_->pageResult, 0);
  EXPECT_TRUE(window_.Record().messages.empty());
  EXPECT_FALSE(Status().alive);
  EXPECT_TRUE(window_.IsEnabled(kOrtolanPage));
}

TEST_F(OrtolanDialogTest, ClearMessageAndExit) {
  dialog_.Create();
  window_.Control(kOrtolanMessage).text = "typed";
  ASSERT_TRUE(window_.Press(kOrtolanClearMessage));
  EXPECT_EQ(window_.Control(kOrtolanMessage).text, "");
  EXPECT_FALSE(window_.Record().closed);
  ASSERT_TRUE(window_.Press(kOrtolanExit));
  EXPECT_TRUE(window_.Record().closed);
}

TEST_F(OrtolanDialogTest, EditSetupFileReportsAMissingEditorOrFile) {
  dir_.Write("editor.sh", "#!/bin/sh\nexit 0\n");
  chmod(dir_.File("editor.sh").c_str(), 0755);
  struct Row {
    const char *what;
    const char *editor;
    bool iniExists;
    bool reported;
  };
  const Row rows[] = {
      {"editor and page.ini there", "./editor.sh", true, false},
      {"no such editor", "./no-such-editor", true, true},
      {"no page.ini", "./editor.sh", false, true},
  };
  dialog_.Create();
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    ScopedEnv editor("VIREO_EDITOR", row.editor);
    if (row.iniExists) {
      dir_.Write("page.ini", "NameSection\n");
    } else {
      std::remove(dir_.File("page.ini").c_str());
    }
    window_.Record().messages.clear();
    ASSERT_TRUE(window_.Press(kOrtolanEditSetup));
    if (!row.reported) {
      EXPECT_TRUE(window_.Record().messages.empty());
      continue;
    }
    ASSERT_EQ(window_.Record().messages.size(), 1u);
    EXPECT_EQ(window_.Record().messages[0].title, "Error");
    EXPECT_EQ(window_.Record().messages[0].text, kOrtolanEditorError);
    EXPECT_EQ(window_.Record().messages[0].icon, MessageIcon::Warning);
  }
}

// The tables as dialog units: every control inside its dialog, and no two
// controls a user sees apart overlapping (the frame holds the message
// controls; the drop-down's designed height holds its dropped list, so
// only its field - one line of text - counts).
TEST(OrtolanDialogTables, ControlsStayInsideTheirDialogAndApart) {
  for (const DialogTable *dialog : {&kOrtolanMainDialog, &kOrtolanStatusDialog}) {
    SCOPED_TRACE(dialog->title);
    EXPECT_EQ(dialog->origin, DialogOrigin::UpperLeft);
    for (int i = 0; i < dialog->controlCount; ++i) {
      const ControlRow &c = dialog->controls[i];
      SCOPED_TRACE(c.text);
      EXPECT_GE(c.x, 0);
      EXPECT_GE(c.y, 0);
      EXPECT_LE(c.x + c.w, dialog->width);
      EXPECT_LE(c.y + c.h, dialog->height);
      if (c.kind == ControlKind::Frame) continue;
      for (int j = i + 1; j < dialog->controlCount; ++j) {
        const ControlRow &d = dialog->controls[j];
        if (d.kind == ControlKind::Frame) continue;
        const int ch = c.kind == ControlKind::DropDown ? 12 : c.h;
        const int dh = d.kind == ControlKind::DropDown ? 12 : d.h;
        const bool apart =
            c.x + c.w <= d.x || d.x + d.w <= c.x || c.y + ch <= d.y || d.y + dh <= c.y;
        EXPECT_TRUE(apart) << c.text << " / " << d.text;
      }
    }
  }
}

}  // namespace
