/*
 * Implements the dialog without a display: each FakeWindow writes into a shared FakeWindowRecord
 * seeded from the dialog table, and the record outlives the window so a test can inspect it
 * afterwards. Calls naming ids that are not in the table are ignored or return empty values.
 * OpenOwned gives each child a fresh record that inherits the parent's hooks and is listed in the
 * parent's opened list, while the parent tracks its newest live child. Press and FireTimer are how
 * a test invokes the handlers the logic registered.
 */
#include "tests/support/fake_window.h"

#include <cstring>

namespace {

// Truncates to capacity minus one and always terminates: "Hello" into 4 bytes copies "Hel" and
// returns 3; a capacity of 0 writes nothing.
size_t CopyOut(const std::string &text, char *dest, size_t capacity) {
  if (capacity == 0) return 0;
  size_t length = text.size() < capacity - 1 ? text.size() : capacity - 1;
  std::memcpy(dest, text.data(), length);
  dest[length] = '\0';
  return length;
}

}  // namespace

// A record passed in is shared (OpenOwned does this); otherwise the window makes its own. Table
// rows with id 0 get no control, and each other control starts with its table text.
FakeWindow::FakeWindow(const DialogTable &layout, std::shared_ptr<FakeWindowRecord> record)
    : record_(record != nullptr ? record : std::make_shared<FakeWindowRecord>()), layout_(&layout) {
  record_->layout = &layout;
  record_->title = layout.title;
  for (int i = 0; i < layout.controlCount; ++i) {
    const ControlRow &c = layout.controls[i];
    if (c.id == 0) continue;
    FakeControl &control = record_->controls[c.id];
    control.text = c.text;
  }
}

// The parent's live child is cleared only if it still points here, so destroying an older child
// leaves a newer one tracked.
FakeWindow::~FakeWindow() {
  record_->alive = false;
  if (parent_ != nullptr && parent_->liveChild_ == this) parent_->liveChild_ = nullptr;
}

bool FakeWindow::Known(int id) const {
  return FindControl(*layout_, id) >= 0;
}

void FakeWindow::SetCommandHandler(CommandHandler handler, void *context) {
  handler_ = handler;
  context_ = context;
}

void FakeWindow::SetTitle(const char *title) {
  record_->title = title;
}

// The current text is replaced while texts keeps the full history.
void FakeWindow::SetText(int id, const char *text) {
  if (!Known(id)) return;
  FakeControl &c = Control(id);
  c.text = text;
  c.texts.push_back(text);
}

// For drop-downs and lists the text is the selected entry, so with no selection (-1) the result is
// empty.
size_t FakeWindow::GetText(int id, char *dest, size_t capacity) {
  if (capacity == 0) return 0;
  dest[0] = '\0';
  if (!Known(id)) return 0;
  const ControlRow &layout = layout_->controls[FindControl(*layout_, id)];
  if (layout.kind == ControlKind::DropDown || layout.kind == ControlKind::List) {
    return ListText(id, ListSelected(id), dest, capacity);
  }
  return CopyOut(Control(id).text, dest, capacity);
}

void FakeWindow::Enable(int id, bool enabled) {
  if (Known(id)) Control(id).enabled = enabled;
}

bool FakeWindow::IsEnabled(int id) {
  return Known(id) && Control(id).enabled;
}

void FakeWindow::ListInsert(int id, int position, const char *text) {
  if (!Known(id)) return;
  std::vector<std::string> &items = Control(id).items;
  // A negative or past-the-end position appends: position 5 in a two-item list adds a third item.
  if (position < 0 || static_cast<size_t>(position) >= items.size()) {
    items.push_back(text);
  } else {
    items.insert(items.begin() + position, text);
  }
}

void FakeWindow::ListSelect(int id, int index) {
  if (!Known(id)) return;
  FakeControl &c = Control(id);
  // An index out of range leaves the selection as it was.
  if (index >= 0 && static_cast<size_t>(index) < c.items.size()) c.selected = index;
}

int FakeWindow::ListSelected(int id) {
  return Known(id) ? Control(id).selected : -1;
}

void FakeWindow::ListClear(int id) {
  if (!Known(id)) return;
  Control(id).items.clear();
  // Clearing also drops the selection back to -1.
  Control(id).selected = -1;
}

int FakeWindow::ListCount(int id) {
  return Known(id) ? static_cast<int>(Control(id).items.size()) : 0;
}

size_t FakeWindow::ListText(int id, int index, char *dest, size_t capacity) {
  if (capacity == 0) return 0;
  dest[0] = '\0';
  if (!Known(id)) return 0;
  const std::vector<std::string> &items = Control(id).items;
  if (index < 0 || static_cast<size_t>(index) >= items.size()) return 0;
  return CopyOut(items[static_cast<size_t>(index)], dest, capacity);
}

// Checks id and unchecks every other radio row in the whole table, not per group; an id that is
// not a radio leaves all radios unchecked.
void FakeWindow::CheckRadio(int id) {
  for (int i = 0; i < layout_->controlCount; ++i) {
    const ControlRow &c = layout_->controls[i];
    if (c.kind == ControlKind::Radio) Control(c.id).checked = c.id == id;
  }
}

bool FakeWindow::IsChecked(int id) {
  return Known(id) && Control(id).checked;
}

// The hook runs after the message is recorded, so a test can react to it, for example by pressing
// a button.
void FakeWindow::MessageBox(const char *title, const char *text, MessageIcon icon) {
  record_->messages.push_back({title, text, icon});
  if (record_->onMessage) record_->onMessage(*this);
}

void FakeWindow::WaitCursor(bool on) {
  record_->waitCursor = on;
  if (on) ++record_->waitCursorOns;
}

void FakeWindow::Show() {
  record_->shown = true;
}

// onModal runs synchronously in place of a modal loop; closed is set once it returns.
void FakeWindow::RunModal() {
  record_->shown = true;
  record_->modalRun = true;
  if (record_->onModal) record_->onModal(*this);
  record_->closed = true;
}

void FakeWindow::Close() {
  record_->closed = true;
}

// The child's record joins the parent's opened list before the child exists, so it stays reachable
// through Opened after the child is destroyed.
std::unique_ptr<DialogWindow> FakeWindow::OpenOwned(const DialogTable &layout) {
  auto record = std::make_shared<FakeWindowRecord>();
  record->onDispatch = record_->onDispatch;
  record->onModal = record_->onModal;
  record->onMessage = record_->onMessage;
  record_->opened.push_back(record);
  auto child = std::make_unique<FakeWindow>(layout, record);
  child->parent_ = this;
  liveChild_ = child.get();
  return child;
}

// Only one timer is kept; a new call replaces any pending one.
void FakeWindow::StartTimer(int ms, TimerHandler handler, void *context) {
  timer_ = handler;
  timerContext_ = context;
  timerMs_ = ms;
}

void FakeWindow::DispatchPending() {
  if (record_->onDispatch) record_->onDispatch(*this);
}

bool FakeWindow::Press(int id) {
  // IsEnabled is false for unknown ids too, so presses on them do nothing.
  if (!IsEnabled(id) || handler_ == nullptr) return false;
  handler_(context_, id);
  return true;
}

bool FakeWindow::FireTimer() {
  TimerHandler handler = timer_;
  if (handler == nullptr) return false;
  // The timer is cleared before its handler runs, so a timer the handler starts stays pending.
  timer_ = nullptr;
  timerMs_ = 0;
  handler(timerContext_);
  return true;
}
