// gui/fltk/fltk_window.h - the control-id interface (gui/window.h) on
// FLTK 1.3, and the one small builder that turns a dialog table
// (gui/dialog.h) into FLTK widgets.  FLTK appears only here and in the
// GUI programs.
//
// The builder measures the font's base units once (FltkFontBaseUnits),
// converts every control's rectangle with gui/dialog.h and makes one
// widget per row: Text and CenteredText a label box, Frame an engraved
// frame, Button and DefaultButton buttons (Enter presses the default
// one), Radio round radio buttons, Entry an input, Editor a text editor
// with word wrap and a vertical scroll bar, DropDown a choice whose field
// is the top of its designed rectangle, List a browser, Bitmap and Icon
// the program's picture.  Texts shown in labels, menus and lists appear
// exactly as given (the toolkit's markup characters are escaped).
//
// Threads: the window thread only (FLTK's rule).  Touches no
// ServerState.  Errors: BuildFltkDialog returns null when the table has
// more rows than kMaxDialogControls or the display cannot be opened.
#pragma once

#include <array>
#include <memory>

#include "gui/dialog.h"
#include "gui/window.h"

class Fl_Double_Window;
class Fl_Widget;
class Fl_Text_Buffer;

constexpr int kMaxDialogControls = 40;  // rows of one dialog table
constexpr int kDialogFontSize = 12;     // pixel size of the dialogs' font

// The base units of the dialogs' font (opens the display when needed).
FontBaseUnits FltkFontBaseUnits();

// Closes the connection to the display (tests whose X server goes away
// before the process ends).
void FltkCloseDisplay();

class FltkWindow : public DialogWindow {
 public:
  ~FltkWindow() override;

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
  void Repaint() override;
  std::unique_ptr<DialogWindow> OpenOwned(const DialogTable &layout) override;
  void StartTimer(int ms, TimerHandler handler, void *context) override;
  void DispatchPending() override;

  // Runs the toolkit's loop until this window has been closed (a
  // program's main loop around its main window).
  void RunUntilClosed();

  // The FLTK window itself.
  Fl_Double_Window *Window() { return window_; }

 private:
  friend std::unique_ptr<FltkWindow> BuildFltkDialog(const DialogTable &layout, FltkWindow *owner);
  FltkWindow() = default;
  Fl_Widget *Control(int id);
  void Command(int id);
  static void ButtonCallback(Fl_Widget *widget, void *data);
  static void CloseCallback(Fl_Widget *widget, void *data);
  static void TimerCallback(void *data);

  const DialogTable *layout_ = nullptr;
  Fl_Double_Window *window_ = nullptr;
  FltkWindow *owner_ = nullptr;
  std::array<Fl_Widget *, kMaxDialogControls> widgets_{};       // by table row
  std::array<Fl_Text_Buffer *, kMaxDialogControls> buffers_{};  // editors' texts
  CommandHandler handler_ = nullptr;
  void *context_ = nullptr;
  TimerHandler timer_ = nullptr;
  void *timerContext_ = nullptr;
};

// Builds the widgets of layout (which must outlive the window) in a new
// window, not shown.  owner, when given, owns the new window: it stays
// above it and opens centred over it.
std::unique_ptr<FltkWindow> BuildFltkDialog(const DialogTable &layout, FltkWindow *owner = nullptr);
