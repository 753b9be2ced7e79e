/*
 * Builds FLTK windows from dialog tables and implements FltkWindow's access to their controls.
 * BuildFltkDialog measures the font, converts each row with ControlPixels, creates one widget for
 * its kind and stores it at the row's index in widgets_ (an editor's text buffer also goes in
 * buffers_), so each id lookup runs FindControl, then row, then widget. Button callbacks and the
 * close callback map back to an id and call Command, which goes to the handler from
 * SetCommandHandler or else hides the window for ids 1 and 2. Labels are stored escaped by
 * LabelText and unescaped by GetText, and list indices are 0-based outside, shifted to FLTK's
 * 1-based browser lines.
 */
#include "gui/fltk/fltk_window.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Hold_Browser.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Round_Button.H>
#include <FL/Fl_Text_Buffer.H>
#include <FL/Fl_Text_Editor.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <cstring>
#include <string>

namespace {

// The base-unit measurement, FitLabel and the editors all use this font, so the measured and drawn
// text widths agree.
constexpr Fl_Font kDialogFont = FL_HELVETICA;

// The program's picture: a pager with its display, drawn, so the program
// carries no image file.
class PagerPicture : public Fl_Widget {
 public:
  PagerPicture(int x, int y, int w, int h) : Fl_Widget(x, y, w, h) {}
  void draw() override {
    // Keep the pager's proportions inside the rectangle, centred.
    int pw = w() - 4;
    // The body is three quarters of the rectangle's height, centred vertically; a 40x40 rectangle
    // gives a 36x30 body starting 5 pixels down.
    int ph = h() * 3 / 4;
    int px = x() + 2;
    int py = y() + (h() - ph) / 2;
    fl_draw_box(FL_ROUNDED_BOX, px, py, pw, ph, fl_rgb_color(40, 48, 64));
    int sw = pw * 2 / 3;
    int sh = ph / 3;
    fl_draw_box(FL_FLAT_BOX, px + (pw - sw) / 2, py + ph / 5, sw, sh, fl_rgb_color(150, 200, 140));
    fl_color(fl_rgb_color(40, 70, 40));
    // lines only gates the loop: a display under 4 pixels tall gets no text lines, else two lines
    // at a third and two thirds of its height, the second 4 pixels shorter.
    int lines = sh / 4;
    for (int i = 1; i <= 2 && lines > 0; ++i) {
      int ly = py + ph / 5 + i * sh / 3;
      fl_line(px + (pw - sw) / 2 + 3, ly, px + (pw + sw) / 2 - 4 - i * 4, ly);
    }
    int bw = pw / 6;
    // Three keys, each a sixth of the body wide and half that high plus 2, centred at a quarter,
    // half and three quarters of its width and vertically in the space below the display.
    int by = py + ph / 5 + sh + (ph - ph / 5 - sh - bw / 2) / 2;
    for (int i = 0; i < 3; ++i) {
      fl_draw_box(FL_ROUND_UP_BOX, px + pw / 4 + i * (pw / 4) - bw / 2, by, bw, bw / 2 + 2,
                  fl_rgb_color(200, 200, 200));
    }
  }
};

// A dialog's static text.  Its label starts at the edge of its rectangle
// (FLTK insets a left-aligned label by 3 pixels), and a text that is
// wider than the rectangle in this font - the tables were measured in a
// narrower one - is drawn up to 3 pixels smaller so it shows whole
// inside its rectangle.
class StaticText : public Fl_Box {
 public:
  StaticText(int x, int y, int w, int h) : Fl_Box(x, y, w, h) {}
  // Measures at the dialog size and one and two points smaller, keeping the first whose width,
  // rounded to a pixel, fits w(); with a dialog size of 14 it tries 14, 13 and 12 and takes 11
  // unmeasured when none fits. fl_font also changes the current drawing font.
  void FitLabel(const char *text) {
    int size = kDialogFontSize;
    for (; size > kDialogFontSize - 3; --size) {
      fl_font(kDialogFont, size);
      if (static_cast<int>(fl_width(text) + 0.5) <= w()) break;
    }
    labelsize(size);
  }
  void draw() override {
    draw_box();
    draw_label(x(), y(), w(), h());
  }
};

// text with the label markup of FLTK escaped: "&" underlines, a leading
// "@" draws a symbol.
std::string LabelText(const char *text) {
  // Each '&' or '@' is doubled so FLTK shows it as itself, e.g. "A&B" becomes "A&&B"; a null text
  // gives an empty label.
  std::string out;
  for (const char *p = text != nullptr ? text : ""; *p != '\0'; ++p) {
    if (*p == '&' || *p == '@') out.push_back(*p);
    out.push_back(*p);
  }
  return out;
}

// Copies text into dest (capacity > 0), cut; returns the length copied.
size_t CopyOut(const char *text, char *dest, size_t capacity) {
  // A null text copies as empty; a longer text is cut to capacity - 1 bytes, so 10 characters into
  // capacity 4 give 3 and a NUL, returning 3.
  if (capacity == 0) return 0;
  size_t length = text != nullptr ? std::strlen(text) : 0;
  if (length > capacity - 1) length = capacity - 1;
  if (length > 0) std::memcpy(dest, text, length);
  dest[length] = '\0';
  return length;
}

}  // namespace

FontBaseUnits FltkFontBaseUnits() {
  // The display is opened first so the font can be measured before any window exists.
  fl_open_display();
  fl_font(kDialogFont, kDialogFontSize);
  // The average width of the alphabet, as dialog units have always been
  // measured.
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  // If the 52 letters measure 364 pixels the base width is 7; the width is rounded to nearest and
  // both sizes kept at least 1.
  double width = fl_width(kAlphabet) / 52.0;
  FontBaseUnits units{static_cast<int>(width + 0.5), fl_height()};
  if (units.charWidth < 1) units.charWidth = 1;
  if (units.charHeight < 1) units.charHeight = 1;
  return units;
}

void FltkCloseDisplay() {
  fl_close_display();
}

std::unique_ptr<FltkWindow> BuildFltkDialog(const DialogTable &layout, FltkWindow *owner) {
  // Each row's widget is stored at its index, so a table with more rows than kMaxDialogControls is
  // refused with null rather than built.
  if (layout.controlCount > kMaxDialogControls) return nullptr;
  const FontBaseUnits font = FltkFontBaseUnits();
  std::unique_ptr<FltkWindow> built(new FltkWindow());
  built->layout_ = &layout;
  built->owner_ = owner;
  const PixelRect client = DialogClientPixels(layout, font);
  // Creating the window makes it FLTK's current group, so every widget made in the loop is added
  // to it until end() below.
  built->window_ = new Fl_Double_Window(client.w, client.h);
  built->window_->copy_label(layout.title);
  // The FltkWindow itself is the callback data, so CloseCallback and ButtonCallback can reach its
  // table and widgets.
  built->window_->callback(FltkWindow::CloseCallback, built.get());

  for (int i = 0; i < layout.controlCount; ++i) {
    const ControlRow &c = layout.controls[i];
    PixelRect r = ControlPixels(layout, c, font);
    Fl_Widget *widget = nullptr;
    switch (c.kind) {
      case ControlKind::Text:
      case ControlKind::CenteredText: {
        StaticText *box = new StaticText(r.x, r.y, r.w, r.h);
        box->copy_label(LabelText(c.text).c_str());
        box->align((c.kind == ControlKind::Text ? FL_ALIGN_LEFT : FL_ALIGN_CENTER) |
                   FL_ALIGN_INSIDE | FL_ALIGN_CLIP);
        widget = box;
        break;
      }
      case ControlKind::Frame: {
        // The frame's label is null, so a frame row's text never shows.
        Fl_Box *box = new Fl_Box(FL_ENGRAVED_FRAME, r.x, r.y, r.w, r.h, nullptr);
        widget = box;
        break;
      }
      case ControlKind::Button:
      case ControlKind::DefaultButton: {
        Fl_Button *button = c.kind == ControlKind::Button
                                ? new Fl_Button(r.x, r.y, r.w, r.h)
                                : new Fl_Return_Button(r.x, r.y, r.w, r.h);
        button->copy_label(LabelText(c.text).c_str());
        // All buttons share this callback; ButtonCallback finds the pressed row by looking for the
        // widget pointer in widgets_.
        button->callback(FltkWindow::ButtonCallback, built.get());
        widget = button;
        break;
      }
      case ControlKind::Radio: {
        Fl_Round_Button *radio = new Fl_Round_Button(r.x, r.y, r.w, r.h);
        // FLTK turns off the other radio buttons of the same group when one is pressed; every
        // widget here has the window as its group, so all radios of a dialog form one group.
        radio->type(FL_RADIO_BUTTON);
        radio->copy_label(LabelText(c.text).c_str());
        widget = radio;
        break;
      }
      case ControlKind::Entry: {
        Fl_Input *input = new Fl_Input(r.x, r.y, r.w, r.h);
        input->textsize(kDialogFontSize);
        input->value(c.text);
        widget = input;
        break;
      }
      case ControlKind::Editor: {
        Fl_Text_Editor *editor = new Fl_Text_Editor(r.x, r.y, r.w, r.h);
        // The buffer is held in buffers_ at the row's index, not by the editor, and the destructor
        // deletes it after the window.
        Fl_Text_Buffer *buffer = new Fl_Text_Buffer();
        buffer->text(c.text);
        editor->buffer(buffer);
        editor->textsize(kDialogFontSize);
        editor->textfont(kDialogFont);
        editor->wrap_mode(Fl_Text_Display::WRAP_AT_BOUNDS, 0);
        editor->scrollbar_align(FL_ALIGN_RIGHT);
        built->buffers_[static_cast<size_t>(i)] = buffer;
        widget = editor;
        break;
      }
      case ControlKind::DropDown: {
        // The field is one text line high plus its frame; the rest of
        // the designed rectangle is the list that drops from it.
        PixelRect field = DropDownFieldPixels(r, DropDownFieldHeight(font));
        // A designed height of 60 pixels with a field height of 22 gives a 22-pixel choice at the
        // rectangle's top; the rest is left for the menu FLTK drops.
        Fl_Choice *choice = new Fl_Choice(field.x, field.y, field.w, field.h);
        choice->textsize(kDialogFontSize);
        choice->down_box(FL_BORDER_BOX);
        widget = choice;
        break;
      }
      case ControlKind::List: {
        Fl_Hold_Browser *list = new Fl_Hold_Browser(r.x, r.y, r.w, r.h);
        // Clearing format_char and column_char makes '@' and tab in list lines show as text
        // instead of formatting codes.
        list->format_char(0);
        list->column_char(0);
        list->textsize(kDialogFontSize);
        list->textfont(FL_COURIER);
        widget = list;
        break;
      }
      case ControlKind::Bitmap:
      case ControlKind::Icon: {
        // A picture row of zero size gets 32x32 pixels; bitmaps and icons both draw PagerPicture.
        if (c.w == 0 && c.h == 0) {
          r.w = 32;
          r.h = 32;
        }
        widget = new PagerPicture(r.x, r.y, r.w, r.h);
        break;
      }
    }
    if (widget != nullptr) widget->labelsize(kDialogFontSize);
    // FitLabel may lower the label size just set; the cast holds because these two kinds always
    // built a StaticText above.
    if (c.kind == ControlKind::Text || c.kind == ControlKind::CenteredText) {
      static_cast<StaticText *>(widget)->FitLabel(c.text);
    }
    built->widgets_[static_cast<size_t>(i)] = widget;
  }
  // end() closes the window's group so widgets created later are not added to it.
  built->window_->end();
  // An owned dialog is centred on its owner: a parent at x 100 and width 400 puts a dialog 200
  // wide at x 200.
  if (owner != nullptr && owner->window_ != nullptr) {
    Fl_Window *parent = owner->window_;
    built->window_->set_non_modal();
    built->window_->position(parent->x() + (parent->w() - client.w) / 2,
                             parent->y() + (parent->h() - client.h) / 2);
  }
  return built;
}

FltkWindow::~FltkWindow() {
  // The pending timeout is removed first so TimerCallback never runs on a deleted window.
  Fl::remove_timeout(TimerCallback, this);
  if (window_ != nullptr) {
    window_->hide();
    // The window, and the editors in it, go first: a text buffer must
    // outlive the editor that shows it.
    delete window_;
  }
  for (Fl_Text_Buffer *buffer : buffers_) delete buffer;
}

Fl_Widget *FltkWindow::Control(int id) {
  int row = FindControl(*layout_, id);
  // Null for id 0, an unknown id or a row without a widget.
  return row >= 0 ? widgets_[static_cast<size_t>(row)] : nullptr;
}

void FltkWindow::Command(int id) {
  if (handler_ != nullptr) {
    handler_(context_, id);
  } else if (id == 2 || id == 1) {
    window_->hide();
  }
}

void FltkWindow::ButtonCallback(Fl_Widget *widget, void *data) {
  FltkWindow *self = static_cast<FltkWindow *>(data);
  for (int i = 0; i < self->layout_->controlCount; ++i) {
    if (self->widgets_[static_cast<size_t>(i)] == widget) {
      self->Command(self->layout_->controls[i].id);
      return;
    }
  }
}

void FltkWindow::CloseCallback(Fl_Widget *, void *data) {
  // The close box and Escape act as button 2 - not while it is disabled
  // (a page under way), and not at all in a dialog without one.
  FltkWindow *self = static_cast<FltkWindow *>(data);
  // Control 2 wins when it exists even if disabled; only a dialog without it falls back to an
  // active control 1, and with neither the close request is ignored.
  Fl_Widget *button = self->Control(2);
  if (button != nullptr) {
    if (button->active()) self->Command(2);
    return;
  }
  Fl_Widget *ok = self->Control(1);
  if (ok != nullptr && ok->active()) self->Command(1);
}

void FltkWindow::TimerCallback(void *data) {
  FltkWindow *self = static_cast<FltkWindow *>(data);
  // timer_ is cleared before the call so the handler can call StartTimer again without its new
  // handler being erased.
  TimerHandler handler = self->timer_;
  self->timer_ = nullptr;
  if (handler != nullptr) handler(self->timerContext_);
}

void FltkWindow::SetCommandHandler(CommandHandler handler, void *context) {
  handler_ = handler;
  context_ = context;
}

void FltkWindow::SetTitle(const char *title) {
  window_->copy_label(title);
}

void FltkWindow::SetText(int id, const char *text) {
  int row = FindControl(*layout_, id);
  if (row < 0) return;
  Fl_Widget *widget = widgets_[static_cast<size_t>(row)];
  if (widget == nullptr) return;
  switch (layout_->controls[row].kind) {
    case ControlKind::Entry:
      static_cast<Fl_Input *>(widget)->value(text);
      return;
    case ControlKind::Editor:
      // An editor's text lives in its buffer; drop-downs and lists are filled through ListInsert
      // instead, so SetText ignores them.
      buffers_[static_cast<size_t>(row)]->text(text);
      return;
    case ControlKind::DropDown:
    case ControlKind::List:
    case ControlKind::Frame:
    case ControlKind::Bitmap:
    case ControlKind::Icon:
      return;
    case ControlKind::Text:
    case ControlKind::CenteredText:
    case ControlKind::Button:
    case ControlKind::DefaultButton:
    case ControlKind::Radio:
      // Escaped as BuildFltkDialog does, so '&' and '@' show as themselves and GetText can undo
      // it.
      widget->copy_label(LabelText(text).c_str());
      // A label box may not repaint its old text's background itself.
      if (widget->parent() != nullptr) {
        widget->parent()->damage(FL_DAMAGE_ALL, widget->x(), widget->y(), widget->w(), widget->h());
      }
      widget->redraw();
      return;
  }
}

size_t FltkWindow::GetText(int id, char *dest, size_t capacity) {
  // dest is emptied first, so every early return leaves an empty string.
  if (capacity == 0) return 0;
  dest[0] = '\0';
  int row = FindControl(*layout_, id);
  if (row < 0) return 0;
  Fl_Widget *widget = widgets_[static_cast<size_t>(row)];
  if (widget == nullptr) return 0;
  switch (layout_->controls[row].kind) {
    case ControlKind::Entry:
      return CopyOut(static_cast<Fl_Input *>(widget)->value(), dest, capacity);
    case ControlKind::Editor: {
      // Lines come out ending CR LF, as a multi-line editor exports them.
      char *text = buffers_[static_cast<size_t>(row)]->text();
      size_t length = 0;
      // A line break needs two bytes; one that does not fit with the NUL ends the copy, so "a\nb"
      // gives "a" at capacity 3 and "a\r\n" at capacity 4.
      for (const char *p = text; *p != '\0' && length + 1 < capacity; ++p) {
        if (*p == '\n') {
          if (length + 2 >= capacity) break;
          dest[length++] = '\r';
        }
        dest[length++] = *p;
      }
      dest[length] = '\0';
      free(text);
      return length;
    }
    case ControlKind::DropDown:
    case ControlKind::List:
      // The selected line's text; with nothing selected ListSelected gives -1, which ListText's
      // range check turns into an empty string.
      return ListText(id, ListSelected(id), dest, capacity);
    case ControlKind::Frame:
    case ControlKind::Bitmap:
    case ControlKind::Icon:
      return 0;
    case ControlKind::Text:
    case ControlKind::CenteredText:
    case ControlKind::Button:
    case ControlKind::DefaultButton:
    case ControlKind::Radio: {
      // Labels hold the escaped text; give it back as it was set.
      std::string out;
      const char *label = widget->label() != nullptr ? widget->label() : "";
      for (const char *p = label; *p != '\0'; ++p) {
        if ((*p == '&' || *p == '@') && p[1] == *p) ++p;
        out.push_back(*p);
      }
      return CopyOut(out.c_str(), dest, capacity);
    }
  }
  return 0;
}

void FltkWindow::Enable(int id, bool enabled) {
  Fl_Widget *widget = Control(id);
  if (widget == nullptr) return;
  if (enabled) {
    widget->activate();
  } else {
    widget->deactivate();
  }
}

bool FltkWindow::IsEnabled(int id) {
  Fl_Widget *widget = Control(id);
  return widget != nullptr && widget->active();
}

void FltkWindow::ListInsert(int id, int position, const char *text) {
  int row = FindControl(*layout_, id);
  if (row < 0 || widgets_[static_cast<size_t>(row)] == nullptr) return;
  Fl_Widget *widget = widgets_[static_cast<size_t>(row)];
  if (layout_->controls[row].kind == ControlKind::DropDown) {
    Fl_Choice *choice = static_cast<Fl_Choice *>(widget);
    // Fl_Choice::size counts the menu's closing empty item, so the item count is size - 1 and an
    // out-of-range position appends.
    int count = choice->size() > 0 ? choice->size() - 1 : 0;
    if (position < 0 || position > count) position = count;
    // Insert a placeholder, then set the label raw: menu labels given to
    // insert() treat '/', '&' and '_' as markup.
    int at = choice->insert(position, "-", 0, nullptr, nullptr, 0);
    if (at >= 0) choice->replace(at, text);
    return;
  }
  if (layout_->controls[row].kind == ControlKind::List) {
    Fl_Hold_Browser *list = static_cast<Fl_Hold_Browser *>(widget);
    if (position < 0 || position >= list->size()) {
      list->add(text);
    } else {
      list->insert(position + 1, text);
    }
  }
}

void FltkWindow::ListSelect(int id, int index) {
  int row = FindControl(*layout_, id);
  if (row < 0 || widgets_[static_cast<size_t>(row)] == nullptr) return;
  Fl_Widget *widget = widgets_[static_cast<size_t>(row)];
  if (layout_->controls[row].kind == ControlKind::DropDown) {
    Fl_Choice *choice = static_cast<Fl_Choice *>(widget);
    // An index out of range leaves the current choice unchanged.
    if (index >= 0 && index < choice->size() - 1) choice->value(index);
  } else if (layout_->controls[row].kind == ControlKind::List) {
    Fl_Hold_Browser *list = static_cast<Fl_Hold_Browser *>(widget);
    if (index >= 0 && index < list->size()) list->value(index + 1);
  }
}

int FltkWindow::ListSelected(int id) {
  int row = FindControl(*layout_, id);
  if (row < 0 || widgets_[static_cast<size_t>(row)] == nullptr) return -1;
  Fl_Widget *widget = widgets_[static_cast<size_t>(row)];
  if (layout_->controls[row].kind == ControlKind::DropDown) {
    return static_cast<Fl_Choice *>(widget)->value();
  }
  if (layout_->controls[row].kind == ControlKind::List) {
    return static_cast<Fl_Hold_Browser *>(widget)->value() - 1;
  }
  return -1;
}

void FltkWindow::ListClear(int id) {
  int row = FindControl(*layout_, id);
  if (row < 0 || widgets_[static_cast<size_t>(row)] == nullptr) return;
  Fl_Widget *widget = widgets_[static_cast<size_t>(row)];
  if (layout_->controls[row].kind == ControlKind::DropDown) {
    static_cast<Fl_Choice *>(widget)->clear();
  } else if (layout_->controls[row].kind == ControlKind::List) {
    static_cast<Fl_Hold_Browser *>(widget)->clear();
  }
}

int FltkWindow::ListCount(int id) {
  int row = FindControl(*layout_, id);
  if (row < 0 || widgets_[static_cast<size_t>(row)] == nullptr) return 0;
  Fl_Widget *widget = widgets_[static_cast<size_t>(row)];
  if (layout_->controls[row].kind == ControlKind::DropDown) {
    int size = static_cast<Fl_Choice *>(widget)->size();
    return size > 0 ? size - 1 : 0;
  }
  if (layout_->controls[row].kind == ControlKind::List) {
    return static_cast<Fl_Hold_Browser *>(widget)->size();
  }
  return 0;
}

size_t FltkWindow::ListText(int id, int index, char *dest, size_t capacity) {
  if (capacity == 0) return 0;
  dest[0] = '\0';
  // ListCount is 0 for unknown ids and other kinds, so this check covers them before the row is
  // used.
  if (index < 0 || index >= ListCount(id)) return 0;
  int row = FindControl(*layout_, id);
  Fl_Widget *widget = widgets_[static_cast<size_t>(row)];
  if (layout_->controls[row].kind == ControlKind::DropDown) {
    return CopyOut(static_cast<Fl_Choice *>(widget)->text(index), dest, capacity);
  }
  return CopyOut(static_cast<Fl_Hold_Browser *>(widget)->text(index + 1), dest, capacity);
}

void FltkWindow::CheckRadio(int id) {
  for (int i = 0; i < layout_->controlCount; ++i) {
    if (layout_->controls[i].kind != ControlKind::Radio) continue;
    // Every radio of the dialog is set: the one with id on, all others off, so an id matching no
    // radio clears them all.
    Fl_Button *radio = static_cast<Fl_Button *>(widgets_[static_cast<size_t>(i)]);
    if (radio != nullptr) radio->value(layout_->controls[i].id == id ? 1 : 0);
  }
}

bool FltkWindow::IsChecked(int id) {
  int row = FindControl(*layout_, id);
  if (row < 0 || layout_->controls[row].kind != ControlKind::Radio) return false;
  Fl_Button *radio = static_cast<Fl_Button *>(widgets_[static_cast<size_t>(row)]);
  return radio != nullptr && radio->value() != 0;
}

void FltkWindow::MessageBox(const char *title, const char *text, MessageIcon icon) {
  // The title applies to the next message box only.
  fl_message_title(title);
  fl_message_font(kDialogFont, kDialogFontSize);
  // fl_alert and fl_message take a format: the text goes in as an
  // argument, never as the format.
  switch (icon) {
    case MessageIcon::Information:
      fl_message("%s", text);
      return;
    case MessageIcon::Warning:
    case MessageIcon::Error:
      fl_alert("%s", text);
      return;
  }
}

void FltkWindow::WaitCursor(bool on) {
  // Flushing shows the cursor at once, before any long work that keeps the event loop from
  // running.
  window_->cursor(on ? FL_CURSOR_WAIT : FL_CURSOR_DEFAULT);
  Fl::flush();
}

void FltkWindow::Show() {
  window_->show();
  // Waits until the window is mapped and exposed, so drawing or message boxes that follow find it
  // on screen.
  window_->wait_for_expose();
}

void FltkWindow::RunModal() {
  // Returns only when the window is hidden, through Close, Command or the close box.
  window_->set_modal();
  window_->show();
  while (window_->shown()) Fl::wait();
}

void FltkWindow::RunUntilClosed() {
  while (window_->shown()) Fl::wait();
}

void FltkWindow::Close() {
  window_->hide();
}

void FltkWindow::Repaint() {
  // Drawn now instead of at the next pass of the event loop.
  window_->redraw();
  Fl::flush();
}

std::unique_ptr<DialogWindow> FltkWindow::OpenOwned(const DialogTable &layout) {
  // The caller owns the new dialog; this window is its owner_ for centring.
  return BuildFltkDialog(layout, this);
}

void FltkWindow::StartTimer(int ms, TimerHandler handler, void *context) {
  // One timer per window: a new start cancels a pending one, and it fires once, e.g. 250 ms as
  // 0.25 seconds.
  Fl::remove_timeout(TimerCallback, this);
  timer_ = handler;
  timerContext_ = context;
  Fl::add_timeout(ms / 1000.0, TimerCallback, this);
}

void FltkWindow::DispatchPending() {
  // Handles pending events without waiting, so a long job can keep the window responsive.
  Fl::check();
}
