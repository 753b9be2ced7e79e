// ortolan's two windows built by the FLTK builder on an Xvfb display of
// the test's own: every widget where its table puts it, and every text
// whole inside its control in the font the windows use (the tables were
// measured in a narrower font than ours).  It lives in test_programs,
// apart from test_gui's builder tests: FLTK cannot open a second display
// in one process once it has closed the first.
// GoogleTest before the X headers under fl_draw.H, whose None macro
// would rename one of its types.
#include <gtest/gtest.h>

#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Widget.H>
#include <FL/fl_draw.H>

#include <cstdlib>
#include <memory>

#include "apps/ortolan/dialogs.h"
#include "gui/fltk/fltk_window.h"
#include "tests/support/xsession.h"

// The sanitizer builds: the font and X libraries under FLTK keep caches
// they never free (the same list the GUI programs get,
// tests/support/xsession.supp).
extern "C" const char *__lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libXft.so\nleak:libX11.so\n";
}

namespace {

XSession *ortolanSession = nullptr;

class OrtolanFltkTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!XSession::ToolsPresent()) return;
    ortolanSession = new XSession();
    if (ortolanSession->Start()) {
      setenv("DISPLAY", ortolanSession->Display().c_str(), 1);
    } else {
      delete ortolanSession;
      ortolanSession = nullptr;
    }
  }
  static void TearDownTestSuite() {
    if (ortolanSession == nullptr) return;
    // Close the connection before its server goes away.
    FltkCloseDisplay();
    delete ortolanSession;
    ortolanSession = nullptr;
  }
  void SetUp() override {
    if (!XSession::ToolsPresent()) GTEST_SKIP() << "Xvfb or xdotool is missing";
    ASSERT_NE(ortolanSession, nullptr) << "Xvfb did not start";
  }
};

TEST_F(OrtolanFltkTest, ControlsStandWhereTheTablesPutThemAndTheirTextsShowWhole) {
  const FontBaseUnits font = FltkFontBaseUnits();
  for (const DialogTable *layout : {&kOrtolanMainDialog, &kOrtolanStatusDialog}) {
    std::unique_ptr<FltkWindow> built = BuildFltkDialog(*layout);
    ASSERT_NE(built, nullptr);
    Fl_Double_Window *window = built->Window();
    EXPECT_STREQ(window->label(), layout->title);
    ASSERT_EQ(window->children(), layout->controlCount);
    for (int i = 0; i < layout->controlCount; ++i) {
      const ControlRow &c = layout->controls[i];
      SCOPED_TRACE(testing::Message() << "dialog " << layout->id << " row " << i << " " << c.text);
      PixelRect r = ControlPixels(*layout, c, font);
      if (c.kind == ControlKind::DropDown) r = DropDownFieldPixels(r, DropDownFieldHeight(font));
      Fl_Widget *w = window->child(i);
      if (c.kind != ControlKind::Icon) {
        EXPECT_EQ(w->x(), r.x);
        EXPECT_EQ(w->y(), r.y);
        EXPECT_EQ(w->w(), r.w);
        EXPECT_EQ(w->h(), r.h);
      }
      EXPECT_LE(w->x() + w->w(), window->w());
      EXPECT_LE(w->y() + w->h(), window->h());

      // The text in the widget's own font and size: static texts have
      // their whole rectangle, buttons lose their frame (and the default
      // button its Enter sign, a square as high as the button).
      int room;
      if (c.kind == ControlKind::Text || c.kind == ControlKind::CenteredText) {
        room = w->w();
      } else if (c.kind == ControlKind::Button) {
        room = w->w() - 4;
      } else if (c.kind == ControlKind::DefaultButton) {
        room = w->w() - 4 - w->h();
      } else {
        continue;
      }
      fl_font(w->labelfont(), w->labelsize());
      EXPECT_LE(fl_width(c.text), room);
      EXPECT_GE(w->labelsize(), 9);  // still readable
      EXPECT_LE(fl_height(), w->h() + 2);
    }
  }
}

}  // namespace
