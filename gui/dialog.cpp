/*
 * Turns dialog-unit tables into pixel rectangles by passing every edge through Scale on its own,
 * flipping lower-left tables to top-down units before scaling, and maps a control id to its row
 * index with a linear search.
 */
#include "gui/dialog.h"

namespace {

// units * cell / divisor, rounded to the nearest pixel (halves away from
// zero, so -x converts to -(x)).
int Scale(int units, int cell, int divisor) {
  // The product is formed in long before dividing, and the half divisor is added to its magnitude
  // so negative values round as mirrors of positive ones.
  long product = static_cast<long>(units) * cell;
  long half = divisor / 2;
  // For units 5, cell 7 and divisor 4, 35 + 2 = 37 and 37 / 4 = 9; units -5 give -(37 / 4) = -9.
  long rounded = product >= 0 ? (product + half) / divisor : -((-product + half) / divisor);
  return static_cast<int>(rounded);
}

}  // namespace

int DialogXToPixels(int units, const FontBaseUnits &font) {
  return Scale(units, font.charWidth, 4);
}

int DialogYToPixels(int units, const FontBaseUnits &font) {
  return Scale(units, font.charHeight, 8);
}

PixelRect DialogClientPixels(const DialogTable &dialog, const FontBaseUnits &font) {
  return {0, 0, DialogXToPixels(dialog.width, font), DialogYToPixels(dialog.height, font)};
}

PixelRect ControlPixels(const DialogTable &dialog, const ControlRow &control,
                        const FontBaseUnits &font) {
  const int left = DialogXToPixels(control.x, font);
  const int right = DialogXToPixels(control.x + control.w, font);
  // Top and bottom edges in units from the top of the dialog.
  int topUnits = control.y;
  int bottomUnits = control.y + control.h;
  // With height 100, y 10 and h 20 in a lower-left table, the top edge becomes 70 and the bottom
  // 90 units from the top.
  if (dialog.origin == DialogOrigin::LowerLeft) {
    topUnits = dialog.height - control.y - control.h;
    bottomUnits = dialog.height - control.y;
  }
  const int top = DialogYToPixels(topUnits, font);
  const int bottom = DialogYToPixels(bottomUnits, font);
  return {left, top, right - left, bottom - top};
}

PixelRect DropDownFieldPixels(const PixelRect &rect, int fieldHeight) {
  PixelRect field = rect;
  if (fieldHeight < field.h) field.h = fieldHeight;
  return field;
}

int FindControl(const DialogTable &dialog, int id) {
  // Several rows may carry id 0, so it is refused outright instead of matching the first of them.
  if (id == 0) return -1;
  for (int i = 0; i < dialog.controlCount; ++i) {
    if (dialog.controls[i].id == id) return i;
  }
  return -1;
}
