// tests/support/fake_window.h - the control-id interface (gui/window.h)
// without a display, for the dialog logic's tests.  Every control of the
// dialog table gets a record (text, every text it was given, enabled,
// list entries, selection, check); message boxes, title, show, modal
// runs, close, wait pointer and pending timer are recorded too.  Windows
// opened over it (status, information) are fakes as well, and their
// records outlive them (Opened), so a test can look at a status window
// after the logic has closed it.
//
// A test drives the window like a user: Press clicks a button (nothing
// happens while it is disabled), FireTimer runs the pending timer,
// onDispatch runs whenever the logic dispatches waiting events (a test
// presses Cancel there), onModal runs while a modal window is shown.
//
// Threads: one (the test's).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gui/window.h"

struct FakeControl {
  std::string text;                // current text
  std::vector<std::string> texts;  // every text set, in order
  bool enabled = true;
  std::vector<std::string> items;  // list entries, top first
  int selected = -1;
  bool checked = false;
};

struct FakeMessage {
  std::string title;
  std::string text;
  MessageIcon icon;
};

class FakeWindow;

// What is known of one window, kept after the window is gone.
struct FakeWindowRecord {
  const DialogTable *layout = nullptr;
  std::string title;
  std::map<int, FakeControl> controls;  // by id (ids of the table; 0 rows left out)
  std::vector<FakeMessage> messages;
  std::vector<std::shared_ptr<FakeWindowRecord>> opened;  // windows opened over this one
  bool shown = false;
  bool modalRun = false;
  bool closed = false;
  bool waitCursor = false;
  int waitCursorOns = 0;  // times the wait pointer was switched on
  bool alive = true;      // false once the window object is gone
  // Hooks a test sets on the main window; they are passed on to windows
  // opened over it.
  std::function<void(FakeWindow &)> onDispatch;
  std::function<void(FakeWindow &)> onModal;
  std::function<void(FakeWindow &)> onMessage;

  FakeControl &Control(int id) { return controls[id]; }
};

class FakeWindow : public DialogWindow {
 public:
  explicit FakeWindow(const DialogTable &layout,
                      std::shared_ptr<FakeWindowRecord> record = nullptr);
  ~FakeWindow() override;

  void SetCommandHandler(CommandHandler handler, void *context) override;
  void SetTitle(const char *title) override;
  void SetText(int id, const char *text) override;
  size_t GetText(int id, char *dest, size_t capacity) override;
  void Enable(int id, bool enabled) override;
  bool IsEnabled(int id) override;
  void ListInsert(int id, int position, const char *text) override;
  void ListSelect(int id, int index) override;
  int ListSelected(int id) override;
  void ListClear(int id) override;
  int ListCount(int id) override;
  size_t ListText(int id, int index, char *dest, size_t capacity) override;
  void CheckRadio(int id) override;
  bool IsChecked(int id) override;
  void MessageBox(const char *title, const char *text, MessageIcon icon) override;
  void WaitCursor(bool on) override;
  void Show() override;
  void RunModal() override;
  void Close() override;
  void Repaint() override {}
  std::unique_ptr<DialogWindow> OpenOwned(const DialogTable &layout) override;
  void StartTimer(int ms, TimerHandler handler, void *context) override;
  void DispatchPending() override;

  // The test's side.
  FakeWindowRecord &Record() { return *record_; }
  FakeControl &Control(int id) { return record_->controls[id]; }
  // Clicks button id; false (and nothing happens) when it is disabled or
  // missing.
  bool Press(int id);
  // Runs the pending timer; false when none is pending.
  bool FireTimer();
  int TimerMs() const { return timerMs_; }
  // Opened window i (in order of opening).
  FakeWindowRecord &Opened(size_t i) { return *record_->opened.at(i); }
  // The window opened last that is still open, or null.
  FakeWindow *LiveChild() { return liveChild_; }

 private:
  bool Known(int id) const;
  std::shared_ptr<FakeWindowRecord> record_;
  const DialogTable *layout_;
  CommandHandler handler_ = nullptr;
  void *context_ = nullptr;
  TimerHandler timer_ = nullptr;
  void *timerContext_ = nullptr;
  int timerMs_ = 0;
  FakeWindow *parent_ = nullptr;
  FakeWindow *liveChild_ = nullptr;
};
