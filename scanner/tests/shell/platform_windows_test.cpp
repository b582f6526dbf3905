// The Windows message box: shown with the caption and text given, an information icon and one
// OK button, and returning once it is dismissed. Needs a desktop (Windows, or Wine with an X
// server); without one the system returns at once and there is nothing to look at.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/windows_text.h"
#include "shell/platform.h"

namespace vantrel {
namespace {

// Not the display name: the app-window tests of other processes on the same desktop must not
// take this box for the app window.
constexpr std::string_view kCaption = "Message box test 消息";

struct BoxSearch {
  std::wstring caption;
  HWND found = nullptr;
};

BOOL CALLBACK considerBox(HWND window, LPARAM context) {
  auto* search = reinterpret_cast<BoxSearch*>(context);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  wchar_t title[256] = {};
  GetWindowTextW(window, title, 256);
  if (owner == GetCurrentProcessId() && search->caption == title) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

HWND findBox() {
  BoxSearch search{toWide(kCaption)};
  EnumWindows(considerBox, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

BOOL CALLBACK collectIcon(HWND child, LPARAM context) {
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(child, GWL_STYLE));
  if ((style & SS_TYPEMASK) == SS_ICON) {
    auto icon = reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0));
    if (icon) reinterpret_cast<std::vector<HICON>*>(context)->push_back(icon);
  }
  return TRUE;
}

std::vector<HICON> iconsIn(HWND box) {
  std::vector<HICON> icons;
  EnumChildWindows(box, collectIcon, reinterpret_cast<LPARAM>(&icons));
  return icons;
}

TEST(ShowMessage, ShowsAnInformationBoxUntilItIsDismissed) {
  const std::string text = "需要管理员权限才能只读访问 SD 卡 / U盘 / 移动硬盘。\n\nAccess denied.";
  std::atomic<bool> returned{false};
  std::thread shower([&] {
    showMessage(kCaption, text);
    returned = true;
  });
  HWND box = nullptr;
  for (int i = 0; i < 200 && box == nullptr && !returned; ++i) {
    Sleep(50);
    box = findBox();
  }
  if (box == nullptr) {
    shower.join();
    GTEST_SKIP() << "no desktop: the message box returned at once";
  }
  EXPECT_FALSE(returned) << "the box must block until it is dismissed";

  // The text sits in the box's static control, the information icon in another; the only
  // button is OK.
  wchar_t shown[512] = {};
  GetDlgItemTextW(box, 0xFFFF, shown, 512);
  EXPECT_EQ(fromWide(shown), text);
  EXPECT_NE(GetDlgItem(box, IDOK), nullptr);
  EXPECT_EQ(GetDlgItem(box, IDCANCEL), nullptr);
  EXPECT_EQ(GetDlgItem(box, IDYES), nullptr);
  const std::vector<HICON> icons = iconsIn(box);
  ASSERT_EQ(icons.size(), 1u) << "one icon is shown";
  // The system's error, question and warning icons (IDI_HAND, IDI_QUESTION, IDI_EXCLAMATION).
  for (const WORD other : {32513, 32514, 32515}) {
    EXPECT_NE(icons[0], LoadIconW(nullptr, MAKEINTRESOURCEW(other))) << "the information icon";
  }

  PostMessageW(box, WM_COMMAND, IDOK, 0);
  shower.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(findBox(), nullptr);
}

}  // namespace
}  // namespace vantrel
