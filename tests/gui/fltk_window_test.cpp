// The FLTK side of the control-id interface, on an Xvfb display of the
// test's own: the builder puts every widget where the dialog table says,
// and texts, lists and radios read back exactly as they were set, the
// toolkit's markup characters included.
#include "gui/fltk/fltk_window.h"

#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Widget.H>
#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>

#include "apps/bunting/dialogs.h"
#include "tests/support/xsession.h"

// The sanitizer builds: the font and X libraries under FLTK keep caches
// they never free (the same list the GUI programs get,
// tests/support/xsession.supp).
extern "C" const char *__lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libXft.so\nleak:libX11.so\n";
}

namespace {

XSession *session = nullptr;

class FltkWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!XSession::ToolsPresent()) return;
    session = new XSession();
    if (session->Start()) {
      setenv("DISPLAY", session->Display().c_str(), 1);
    } else {
      delete session;
      session = nullptr;
    }
  }
  static void TearDownTestSuite() {
    if (session == nullptr) return;
    // Close the connection before its server goes away.
    FltkCloseDisplay();
    delete session;
    session = nullptr;
  }
  void SetUp() override {
    if (!XSession::ToolsPresent()) GTEST_SKIP() << "Xvfb or xdotool is missing";
    ASSERT_NE(session, nullptr) << "Xvfb did not start";
  }
};

TEST_F(FltkWindowTest, WidgetsStandWhereTheTablesPutThem) {
  const FontBaseUnits font = FltkFontBaseUnits();
  for (const DialogTable *layout : {&kMainDialog, &kLanDialog, &kInfoDialog, &kStatusDialog}) {
    std::unique_ptr<FltkWindow> built = BuildFltkDialog(*layout);
    ASSERT_NE(built, nullptr);
    Fl_Double_Window *window = built->Window();
    PixelRect client = DialogClientPixels(*layout, font);
    EXPECT_EQ(window->w(), client.w) << layout->id;
    EXPECT_EQ(window->h(), client.h) << layout->id;
    EXPECT_STREQ(window->label(), layout->title);
    ASSERT_EQ(window->children(), layout->controlCount);
    for (int i = 0; i < layout->controlCount; ++i) {
      const ControlRow &c = layout->controls[i];
      PixelRect r = ControlPixels(*layout, c, font);
      if (c.kind == ControlKind::DropDown) r = DropDownFieldPixels(r, DropDownFieldHeight(font));
      Fl_Widget *w = window->child(i);
      SCOPED_TRACE(testing::Message() << "dialog " << layout->id << " row " << i << " id " << c.id);
      EXPECT_EQ(w->x(), r.x);
      EXPECT_EQ(w->y(), r.y);
      EXPECT_EQ(w->w(), r.w);
      EXPECT_EQ(w->h(), r.h);
      // Inside the window: nothing is cut off at its edges.
      EXPECT_GE(w->x(), 0);
      EXPECT_GE(w->y(), 0);
      EXPECT_LE(w->x() + w->w(), window->w());
      EXPECT_LE(w->y() + w->h(), window->h());
    }
  }
}

TEST_F(FltkWindowTest, TextsListsAndRadiosReadBackAsSet) {
  std::unique_ptr<FltkWindow> w = BuildFltkDialog(kLanDialog);
  ASSERT_NE(w, nullptr);
  char text[64];

  // Menu and label markup ('/', '&', '_', '@') must come back unchanged.
  const char *names[] = {"Ann/Bob", "R&D", "_night", "@home", "plain"};
  for (const char *name : names) w->ListInsert(kIdRecipient, kListEnd, name);
  w->ListInsert(kIdRecipient, 0, "first");
  EXPECT_EQ(w->ListCount(kIdRecipient), 6);
  for (int i = 0; i < static_cast<int>(std::size(names)); ++i) {
    w->ListText(kIdRecipient, i + 1, text, sizeof text);
    EXPECT_STREQ(text, names[i]);
  }
  w->ListSelect(kIdRecipient, 2);
  EXPECT_EQ(w->ListSelected(kIdRecipient), 2);
  w->GetText(kIdRecipient, text, sizeof text);
  EXPECT_STREQ(text, "R&D");

  // The editor's lines come out ending CR LF, cut to the buffer without
  // splitting a line end.
  w->SetText(kIdMessage, "one\ntwo");
  w->GetText(kIdMessage, text, sizeof text);
  EXPECT_STREQ(text, "one\r\ntwo");
  char small[5];
  EXPECT_EQ(w->GetText(kIdMessage, small, sizeof small), 3u);
  EXPECT_STREQ(small, "one");

  w->SetText(kIdDateTime, "12-31-96 23:59");
  w->GetText(kIdDateTime, text, sizeof text);
  EXPECT_STREQ(text, "12-31-96 23:59");

  w->CheckRadio(kIdAtTime);
  EXPECT_TRUE(w->IsChecked(kIdAtTime));
  w->CheckRadio(kIdDeleteAt);
  EXPECT_TRUE(w->IsChecked(kIdDeleteAt));
  EXPECT_FALSE(w->IsChecked(kIdAtTime)) << "one radio of the group at a time";

  w->Enable(kIdPage, false);
  EXPECT_FALSE(w->IsEnabled(kIdPage));
  EXPECT_FALSE(w->IsEnabled(4711)) << "a missing id";

  std::unique_ptr<FltkWindow> status = BuildFltkDialog(kStatusDialog);
  status->SetText(kIdStatusText, "50% & @done");
  status->GetText(kIdStatusText, text, sizeof text);
  EXPECT_STREQ(text, "50% & @done");
}

}  // namespace
