#pragma once
// Test helpers for the X11 side of the app window: a private Xvfb server and a small X client
// that makes windows the way browsers and window managers do. Xlib stays out of this header
// (its macros clash with ordinary names); windows are plain ids here.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace vantrel::test {

// An Xvfb server on a free display number, set as DISPLAY for this process while it runs.
class Xvfb {
 public:
  Xvfb();
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  bool running() const { return pid_ > 0; }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

struct WindowSpec {
  std::optional<std::string> netWmName;  // _NET_WM_NAME, UTF-8
  std::optional<std::string> wmName;     // WM_NAME of type STRING (Latin-1 bytes)
  bool mapped = true;
  std::optional<long> wmState;  // WM_STATE: 0 withdrawn, 1 normal, 3 iconic
  unsigned long parent = 0;     // 0: the root window
};

// A connection to DISPLAY.
class XClient {
 public:
  XClient();
  ~XClient();
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  bool connected() const { return display_ != nullptr; }
  unsigned long createWindow(const WindowSpec& wanted);
  void destroyWindow(unsigned long window);
  bool isViewable(unsigned long window);
  unsigned long focusedWindow();

  // Pretends a window manager: a check window named on the root and on itself, and the
  // given client list. Returns the check window.
  unsigned long pretendWindowManager(const std::vector<unsigned long>& clients);

  // Top-level windows (and their direct children) whose _NET_WM_NAME or WM_NAME contains
  // "Vantrel" and that are viewable.
  int countViewableAppWindows();
  // Asks every such window to close, as its close button does (WM_DELETE_WINDOW).
  int closeAppWindows();

 private:
  struct _XDisplay* display_;
};

}  // namespace vantrel::test
