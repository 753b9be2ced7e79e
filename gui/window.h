// gui/window.h - the control-id interface: everything the dialog logic of
// the GUI clients does to a window, addressed by the control ids of its
// dialog table (gui/dialog.h).  The toolkit implements it
// (gui/fltk/fltk_window.h); the tests implement it with a fake that
// records every call (tests/support/fake_window.h), so the dialog rules
// are tested without a display.
//
// Commands: a push button pressed, or the window's close box (which acts
// as the dialog's button 2, Exit or Cancel, and does nothing while button
// 2 is disabled), calls the command handler with the button's id.
// Timers and DispatchPending run on the window thread.
//
// Threads: a DialogWindow belongs to the window thread (the one running
// the toolkit's loop); no routine may be called from another thread.
// Touches no ServerState.
//
// Errors: lookups of a missing id do nothing and return 0, -1 or "" as
// their comment says.
#pragma once

#include <cstddef>
#include <memory>

#include "gui/dialog.h"

// Position for ListInsert: at the end of the list.
constexpr int kListEnd = -1;

// The icon of a message box.
enum class MessageIcon { Information, Warning, Error };

class DialogWindow {
 public:
  // Handler of a command: context given to SetCommandHandler, the id.
  using CommandHandler = void (*)(void *context, int id);
  // A timer's routine.
  using TimerHandler = void (*)(void *context);

  virtual ~DialogWindow() = default;

  virtual void SetCommandHandler(CommandHandler handler, void *context) = 0;

  // The window title.
  virtual void SetTitle(const char *title) = 0;

  // Text of a static text, entry field, editor or button; for a
  // drop-down or list, the selected entry's.  GetText copies at most
  // capacity - 1 characters and a NUL into dest (capacity > 0) and
  // returns the length copied; "" and 0 for a missing id or no
  // selection.  An editor's lines come out ending CR LF.
  virtual void SetText(int id, const char *text) = 0;
  virtual size_t GetText(int id, char *dest, size_t capacity) = 0;

  virtual void Enable(int id, bool enabled) = 0;
  virtual bool IsEnabled(int id) = 0;  // false for a missing id

  // Lists and drop-downs.  ListInsert puts text before entry position
  // (0 = top; kListEnd or a position past the end = at the end).
  virtual void ListInsert(int id, int position, const char *text) = 0;
  virtual void ListSelect(int id, int index) = 0;
  virtual int ListSelected(int id) = 0;  // -1 when none
  virtual void ListClear(int id) = 0;
  virtual int ListCount(int id) = 0;
  // Entry index's text into dest as GetText; "" and 0 when out of range.
  virtual size_t ListText(int id, int index, char *dest, size_t capacity) = 0;

  // Radio buttons: checks id and clears the other radios of the dialog.
  virtual void CheckRadio(int id) = 0;
  virtual bool IsChecked(int id) = 0;

  // A message box over this window with title, text and icon; returns
  // when the user has closed it.
  virtual void MessageBox(const char *title, const char *text, MessageIcon icon) = 0;

  // The wait pointer over the window, on or off.
  virtual void WaitCursor(bool on) = 0;

  // Shows the window (not modal).
  virtual void Show() = 0;
  // Shows the window modally and returns when it has been closed.
  virtual void RunModal() = 0;
  // Closes (hides) the window.
  virtual void Close() = 0;
  // Paints the window now (after SetText, when the thread is busy).
  virtual void Repaint() = 0;

  // Opens another dialog owned by this window, not shown yet; null when
  // it cannot be made.
  virtual std::unique_ptr<DialogWindow> OpenOwned(const DialogTable &layout) = 0;

  // Runs handler(context) once, ms milliseconds from now, on the window
  // thread (a new call replaces a timer not yet run).
  virtual void StartTimer(int ms, TimerHandler handler, void *context) = 0;

  // Dispatches the window events that are waiting, then returns.
  virtual void DispatchPending() = 0;
};
