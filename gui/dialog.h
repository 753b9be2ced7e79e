// gui/dialog.h - dialogs as data: a dialog is a table of controls
// {id, kind, text, x, y, w, h} in dialog units, with its title, size and
// the corner its y values count from (lower left for bunting's dialogs,
// upper left for ortolan's).  This module turns dialog units into pixels
// for a toolkit's builder (gui/fltk/builder.h); it knows no toolkit.
//
// Dialog units: a horizontal unit is a quarter, a vertical unit an eighth
// of the font's base character cell (FontBaseUnits).  Each edge of a
// control is converted on its own (left, right, top, bottom) and the size
// is the difference, so two controls whose edges touch in dialog units
// still touch in pixels, whatever the rounding.  A drop-down list's
// designed height includes its dropped list: the rectangle of the table
// is the field plus the list, and the closed field sits at its top.
//
// Threads: stateless; any thread.  Touches no ServerState.
// Errors: none; lookups return an index or -1.
#pragma once

#include <cstddef>

// What a control is.  The builder chooses a widget per kind.
enum class ControlKind {
  Text,           // static text, left-aligned
  CenteredText,   // static text, centred
  Frame,          // a frame rectangle (its text is not shown)
  Button,         // push button
  DefaultButton,  // the default push button (Enter presses it)
  Radio,          // radio button; the radios of one dialog form one group
  Entry,          // one-line entry field
  Editor,         // multi-line editor: word wrap, border, vertical scroll bar
  DropDown,       // drop-down list, choice only (no typing)
  List,           // list box
  Bitmap,         // the program's picture
  Icon,           // the program's icon (size from the toolkit when w and h are 0)
};

// Which corner y counts from.
enum class DialogOrigin { LowerLeft, UpperLeft };

// One row of a dialog table.  id 0 marks a control the logic never
// addresses (the designed tables show it as "-").
struct ControlRow {
  int id;
  ControlKind kind;
  const char *text;  // label or initial text; "" for none
  int x, y, w, h;    // dialog units; y from the dialog's origin corner
};

// One dialog.
struct DialogTable {
  int id;                      // the dialog's resource number (221, 222, ...)
  const char *title;           // window title
  int width, height;           // dialog units
  DialogOrigin origin;         // corner y counts from
  const ControlRow *controls;  // the table
  int controlCount;            // its rows
};

// The font's base character cell in pixels.
struct FontBaseUnits {
  int charWidth;   // average character width
  int charHeight;  // character cell height
};

// A rectangle in pixels, y downwards from the top of the dialog's client
// area.
struct PixelRect {
  int x, y, w, h;
};

// Dialog units to pixels, each edge on its own (rounded to nearest).
int DialogXToPixels(int units, const FontBaseUnits &font);
int DialogYToPixels(int units, const FontBaseUnits &font);

// The dialog's client area in pixels.
PixelRect DialogClientPixels(const DialogTable &dialog, const FontBaseUnits &font);

// The control's rectangle in pixels, y from the top (a lower-left table
// is flipped: its top edge is height - y - h).
PixelRect ControlPixels(const DialogTable &dialog, const ControlRow &control,
                        const FontBaseUnits &font);

// Height of a drop-down's closed field: one text line and its frame.
inline int DropDownFieldHeight(const FontBaseUnits &font) {
  return font.charHeight + 8;
}

// The closed field of a drop-down whose designed rectangle (dropped list
// included) is rect: the top fieldHeight pixels of it (all of it when it
// is lower).
PixelRect DropDownFieldPixels(const PixelRect &rect, int fieldHeight);

// Index of the control with id in dialog, or -1 (id 0 is never found).
int FindControl(const DialogTable &dialog, int id);
