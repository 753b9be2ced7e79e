// tests/support/xsession.h - an X display of the test's own for the
// end-to-end tests of the GUI programs: Xvfb on a display number it picks
// itself (-displayfd, so parallel tests never collide), driven with
// xdotool; stopped, with its files, when the session goes away.
//
// Windows are found by title with a bounded wait (xdotool search --sync,
// killed after the time-out), never by a fixed sleep.  Coordinates given
// to Click are relative to the window.
//
// Threads: one (the test's).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Geometry of a window, in pixels.
struct XWindowGeometry {
  int x = 0, y = 0, width = 0, height = 0;
};

class XSession {
 public:
  XSession() = default;
  ~XSession();  // stops Xvfb
  XSession(const XSession &) = delete;
  XSession &operator=(const XSession &) = delete;

  // True when Xvfb and xdotool can be run (the tests skip otherwise).
  static bool ToolsPresent();

  // Starts Xvfb with one screen of width x height.  Returns true once it
  // accepts clients.
  bool Start(int width = 1024, int height = 768);

  // ":N", and "DISPLAY=:N" for a child's environment.
  const std::string &Display() const { return display_; }
  std::string Env() const { return "DISPLAY=" + display_; }
  // The environment of a GUI program started on this display: DISPLAY,
  // and LeakSanitizer told about the font and X libraries' caches
  // (tests/support/xsession.supp) for the sanitizer builds.
  std::vector<std::string> ProgramEnv() const;

  // Runs xdotool with args on this display; *out gets its output.
  // Returns its exit status, -1 after timeoutMs.
  int XDoTool(const std::vector<std::string> &args, std::string *out = nullptr,
              int timeoutMs = 10000);

  // The id of the first visible window whose title matches the regular
  // expression title, waiting up to timeoutMs; "" when none came.
  std::string WaitForWindow(const std::string &title, int timeoutMs = 15000);
  // True once no visible window matches title (within timeoutMs).
  bool WaitWindowGone(const std::string &title, int timeoutMs = 15000);
  // Every visible window matching title now (no wait).
  std::vector<std::string> Windows(const std::string &title);

  XWindowGeometry Geometry(const std::string &window);
  // Moves the pointer to x, y of window and clicks button 1.
  bool Click(const std::string &window, int x, int y);
  // Types text (to the window under the pointer) or presses keys.
  bool Type(const std::string &text);
  bool Keys(const std::vector<std::string> &keys);

 private:
  pid_t xvfb_ = -1;
  std::string display_;
};
