// The app window search on a real X server (a private Xvfb), with windows made the way
// browsers and window managers make them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "shell/desktop.h"
#include "x11_display.h"

// Window descriptions name only the fields that matter for a case.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace vantrel {
namespace {

using test::WindowSpec;

// Counts pieces, not bytes: 1017 times "界" is 3051 bytes.
std::string repeat(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// Each test gets its own server and so starts without windows from another test. Without Xvfb the
// tests are skipped, but a server that runs and refuses the client is a failure.
class X11WindowSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!xvfb_.running()) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(client_.connected());
  }
  // The order of these two members matters: the server must set DISPLAY before the client
  // connects, and the client must disconnect before the server is stopped.
  test::Xvfb xvfb_;
  test::XClient client_;
};

TEST_F(X11WindowSearch, NoWindowIsFoundOnAnEmptyDisplay) {
  EXPECT_FALSE(desktop::findAppWindow(false));
  EXPECT_FALSE(desktop::findAppWindow(true));
}

// Each case puts a single window on the display, so the result depends on that window alone. The
// rows cover which title property counts, the length limit of 1024 UTF-16 units, and how WM_STATE
// decides for unmapped windows: 1 and 3 are found, 0 or no state is not.
TEST_F(X11WindowSearch, TakesVisibleWindowsWhoseTitleContainsTheName) {
  // "Vantrel" is 7 units, so 7 + 1017 = 1024.
  const std::string name1024 = "Vantrel" + repeat("x", 1017);
  const std::string wide1024 = "Vantrel" + repeat("界", 1017);        // 3 bytes, 1 UTF-16 unit each
  // 7 + 508 * 2 + 1 = 1024. The row with 509 pairs gives 7 + 1018 = 1025, so there the limit falls
  // inside the last pair.
  const std::string astral1024 = "Vantrel" + repeat("😀", 508) + "x";  // 2 units each
  struct Case {
    const char* what;
    WindowSpec window;
    bool found;
  };
  // The explicit length 11 keeps the zero byte in the string: 3 for "Doc", 1 for the zero, 7 for
  // the name.
  const Case cases[] = {
      {"UTF-8 title equal to the name", {.netWmName = "Vantrel"}, true},
      {"name inside a longer title", {.netWmName = "检测 – Vantrel – 0.3.6"}, true},
      {"Latin-1 WM_NAME only", {.wmName = "Vantrel caf\xe9"}, true},
      {"_NET_WM_NAME wins over WM_NAME", {.netWmName = "Other", .wmName = "Vantrel"}, false},
      {"empty _NET_WM_NAME falls back to WM_NAME", {.netWmName = "", .wmName = "Vantrel"}, true},
      {"name in another letter case", {.netWmName = "vantrel"}, false},
      {"title cut at a zero byte", {.netWmName = std::string("Doc\0Vantrel", 11)}, false},
      {"1024 units", {.netWmName = name1024}, true},
      {"1025 units", {.netWmName = name1024 + "x"}, false},
      {"1024 units of 3-byte characters", {.netWmName = wide1024}, true},
      {"1025 units of 3-byte characters", {.netWmName = wide1024 + "界"}, false},
      {"1024 units with surrogate pairs", {.netWmName = astral1024}, true},
      {"1025 units ending in a surrogate pair", {.netWmName = "Vantrel" + repeat("😀", 509)}, false},
      {"unmapped window", {.netWmName = "Vantrel", .mapped = false}, false},
      {"minimised (iconic) window", {.netWmName = "Vantrel", .mapped = false, .wmState = 3}, true},
      {"normal window on another desktop",
       {.netWmName = "Vantrel", .mapped = false, .wmState = 1},
       true},
      {"withdrawn window", {.netWmName = "Vantrel", .mapped = false, .wmState = 0}, false},
      {"no title at all", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const unsigned long window = client_.createWindow(c.window);
    EXPECT_EQ(desktop::findAppWindow(false), c.found);
    client_.destroyWindow(window);
    // Shows that the match came from this window and that the next case starts from an empty
    // display.
    EXPECT_FALSE(desktop::findAppWindow(false));
  }
}

// Checks how deep the search looks by itself, and when it uses _NET_CLIENT_LIST to reach further.
TEST_F(X11WindowSearch, FindsClientWindowsInsideWindowManagerFrames) {
  // A reparenting window manager: an untitled frame holding the titled client.
  const unsigned long frame = client_.createWindow({});
  const unsigned long inFrame = client_.createWindow({.netWmName = "Vantrel", .parent = frame});
  EXPECT_TRUE(desktop::findAppWindow(false));
  client_.destroyWindow(inFrame);
  // Deeper than one level only a window manager's client list finds it.
  const unsigned long inner = client_.createWindow({.parent = frame});
  // The chain is root, frame, inner, deep, so the title sits one level below what the tree walk
  // reaches.
  const unsigned long deep = client_.createWindow({.netWmName = "Vantrel", .parent = inner});
  EXPECT_FALSE(desktop::findAppWindow(false));
  const unsigned long check = client_.pretendWindowManager({deep});
  EXPECT_TRUE(desktop::findAppWindow(false));
  // A client list left behind by a window manager that has gone is not trusted.
  client_.destroyWindow(check);
  // The root still lists the deep window, which still exists; what is gone is the check window
  // that vouched for the list.
  EXPECT_FALSE(desktop::findAppWindow(false));
}

// No window manager runs on this server, so the search itself has to map the window and give it
// the focus.
TEST_F(X11WindowSearch, ActivationRestoresAndFocusesAMinimisedWindow) {
  const unsigned long window =
      client_.createWindow({.netWmName = "Vantrel", .mapped = false, .wmState = 3});
  ASSERT_FALSE(client_.isViewable(window));
  EXPECT_TRUE(desktop::findAppWindow(true));
  EXPECT_TRUE(client_.isViewable(window));
  EXPECT_EQ(client_.focusedWindow(), window);
}

// Guards against a connection left open by a search, which would show as an extra file descriptor.
TEST_F(X11WindowSearch, RepeatedSearchesLeaveNothingBehind) {
  client_.createWindow({.netWmName = "Vantrel"});
  // The iterator's own descriptor on the directory is counted too, but equally before and after.
  const auto openFiles = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator());
  };
  ASSERT_TRUE(desktop::findAppWindow(false));  // one-time set-up of Xlib happens here
  const auto before = openFiles();
  // Alternates searches with and without activation, as the two may take different paths out.
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(desktop::findAppWindow(i % 2 == 0));
  EXPECT_EQ(openFiles(), before);
}

// Uses no fixture, because a server would set DISPLAY. The variable belongs to the whole process,
// so it is put back for later tests.
TEST(X11WindowSearchWithoutDisplay, CountsAsNoWindow) {
  const char* saved = std::getenv("DISPLAY");
  // Copied because changing the environment can invalidate the pointer from getenv. Afterwards the
  // pointer only tells whether the variable was set at all, which an empty string could not.
  const std::string restore = saved != nullptr ? saved : "";
  ::unsetenv("DISPLAY");
  EXPECT_FALSE(desktop::findAppWindow(false));
  EXPECT_FALSE(desktop::findAppWindow(true));
  ::setenv("DISPLAY", ":253", 1);  // nothing listens there
  EXPECT_FALSE(desktop::findAppWindow(true));
  if (saved != nullptr) {
    ::setenv("DISPLAY", restore.c_str(), 1);
  } else {
    ::unsetenv("DISPLAY");
  }
}

}  // namespace
}  // namespace vantrel
