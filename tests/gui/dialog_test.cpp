// Dialog tables to pixels: each edge converted on its own, lower-left
// tables flipped, a drop-down's field at the top of its designed
// rectangle.
#include "gui/dialog.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Cells chosen so that per-size rounding and per-edge rounding differ.
const std::vector<FontBaseUnits> kFonts = {{7, 15}, {6, 13}, {9, 19}, {5, 11}, {8, 16}};

// Each pair shares an edge in dialog units, so converting each edge on its own must give one pixel
// value for it. With 7-px cells a horizontal unit is 7/4 px, and "odd widths" puts that shared
// edge at unit 3, which is 5.25 px. A 2-unit width converted alone would be 3.5 px and could not
// land on both sides of that edge.
TEST(DialogPixelsTest, ControlsThatTouchInUnitsTouchInPixels) {
  // Side by side (x) and one above the other (y), in both origins.
  struct Pair {
    const char *what;
    ControlRow a, b;
    bool horizontal;  // b starts where a ends in x, else in y
  };
  const std::vector<Pair> pairs = {
      {"odd widths",
       {1, ControlKind::Button, "", 1, 10, 2, 14},
       {2, ControlKind::Button, "", 3, 10, 5, 14},
       true},
      {"frame and text",
       {1, ControlKind::Frame, "", 9, 49, 179, 77},
       {2, ControlKind::Text, "", 188, 49, 3, 9},
       true},
      {"stacked, odd heights",
       {1, ControlKind::Text, "", 10, 7, 20, 3},
       {2, ControlKind::Text, "", 10, 10, 20, 5},
       false},
      {"text on a drop-down",
       {1, ControlKind::Text, "", 11, 140, 63, 9},
       {2, ControlKind::Text, "", 11, 149, 63, 1},
       false},
  };
  // Both origins are run, because lower-left tables have their y flipped against the 210-unit
  // dialog height given below.
  const DialogOrigin origins[] = {DialogOrigin::LowerLeft, DialogOrigin::UpperLeft};
  for (const FontBaseUnits &font : kFonts) {
    for (DialogOrigin origin : origins) {
      for (const Pair &p : pairs) {
        ControlRow controls[] = {p.a, p.b};
        DialogTable dialog{1, "t", 196, 210, origin, controls, 2};
        PixelRect a = ControlPixels(dialog, p.a, font);
        PixelRect b = ControlPixels(dialog, p.b, font);
        SCOPED_TRACE(p.what);
        SCOPED_TRACE(testing::Message()
                     << "font " << font.charWidth << "x" << font.charHeight
                     << (origin == DialogOrigin::LowerLeft ? " lower" : " upper"));
        // In a lower-left table a larger y is higher up, so the row that starts at a's top in
        // units lies above a once flipped: its pixel bottom meets a's pixel top.
        if (p.horizontal) {
          EXPECT_EQ(a.x + a.w, b.x);
        } else if (origin == DialogOrigin::LowerLeft) {
          EXPECT_EQ(b.y + b.h, a.y) << "b stands above a";
        } else {
          EXPECT_EQ(a.y + a.h, b.y) << "b stands below a";
        }
      }
    }
  }
}

// With 2 px a unit, lower-left y is 2 * (210 - y - h); for the Page button at y 8, h 14 that is 2
// * 188 = 376. Upper-left y is simply 2 * 180 = 360.
TEST(DialogPixelsTest, OriginsPlaceControlsFromTheirCorner) {
  const FontBaseUnits font{8, 16};  // 2 px a horizontal unit, 2 px a vertical one
  struct Row {
    const char *what;
    DialogOrigin origin;
    ControlRow control;
    PixelRect expected;
  };
  const std::vector<Row> rows = {
      {"lower left: Page button near the bottom",
       DialogOrigin::LowerLeft,
       {1, ControlKind::DefaultButton, "Page", 14, 8, 50, 14},
       {28, 2 * (210 - 8 - 14), 100, 28}},
      {"lower left: Edit Setup File near the top",
       DialogOrigin::LowerLeft,
       {200, ControlKind::Button, "Edit Setup File", 52, 181, 71, 14},
       {104, 2 * (210 - 181 - 14), 142, 28}},
      {"upper left: y counts down",
       DialogOrigin::UpperLeft,
       {1, ControlKind::DefaultButton, "Page", 15, 180, 50, 14},
       {30, 360, 100, 28}},
  };
  for (const Row &r : rows) {
    DialogTable dialog{1, "t", 196, 210, r.origin, &r.control, 1};
    PixelRect got = ControlPixels(dialog, r.control, font);
    EXPECT_EQ(got.x, r.expected.x) << r.what;
    EXPECT_EQ(got.y, r.expected.y) << r.what;
    EXPECT_EQ(got.w, r.expected.w) << r.what;
    EXPECT_EQ(got.h, r.expected.h) << r.what;
  }
  // The client area takes 4 units a character across and 8 down, and the 393.75-px height rounds
  // to 394.
  DialogTable dialog{1, "t", 196, 210, DialogOrigin::LowerLeft, nullptr, 0};
  PixelRect client = DialogClientPixels(dialog, {7, 15});
  EXPECT_EQ(client.w, 343);  // 196 * 7 / 4
  EXPECT_EQ(client.h, 394);  // 210 * 15 / 8 = 393.75
}

// DropDownFieldPixels keeps the box's top and takes the smaller of the given height and the box's
// own, as the 12-px box at the end shows. Flipped, the box's top is unit 60 and the label spans
// units 61 to 70. At 15/8 px a unit, the field's top is near 113 px and the label's near 114 to
// 131, inside the 23-px field.
TEST(DialogPixelsTest, DropDownFieldIsTheTopOfItsDesignedRectangle) {
  // Dialog 221's recipient box: 89,52 93x98 with the dropped list; its
  // field must meet "Who to page?" (11,140 63x9) at the top, not sit 98
  // units lower.
  const FontBaseUnits font{7, 15};
  ControlRow controls[] = {{103, ControlKind::DropDown, "", 89, 52, 93, 98},
                           {0, ControlKind::Text, "Who to page?", 11, 140, 63, 9}};
  DialogTable dialog{221, "t", 196, 210, DialogOrigin::LowerLeft, controls, 2};
  PixelRect box = ControlPixels(dialog, controls[0], font);
  PixelRect field = DropDownFieldPixels(box, 23);
  PixelRect label = ControlPixels(dialog, controls[1], font);
  EXPECT_EQ(field.y, box.y);
  EXPECT_EQ(field.h, 23);
  EXPECT_LE(field.y, label.y);
  EXPECT_GE(field.y + field.h, label.y + label.h) << "the field stands beside its label";
  EXPECT_EQ(DropDownFieldPixels({0, 0, 10, 12}, 23).h, 12) << "never taller than designed";
}

// FindControl answers the row index for a nonzero id and -1 otherwise; id 0 matches nothing, even
// with two such rows in the table.
TEST(DialogPixelsTest, FindControlByIdNeverFindsUnnamedRows) {
  ControlRow controls[] = {{0, ControlKind::Text, "a", 0, 0, 1, 1},
                           {103, ControlKind::DropDown, "", 0, 0, 1, 1},
                           {0, ControlKind::Frame, "", 0, 0, 1, 1}};
  DialogTable dialog{1, "t", 10, 10, DialogOrigin::UpperLeft, controls, 3};
  EXPECT_EQ(FindControl(dialog, 103), 1);
  EXPECT_EQ(FindControl(dialog, 0), -1);
  EXPECT_EQ(FindControl(dialog, 104), -1);
}

}  // namespace
