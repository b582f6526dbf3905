// The Windows desktop: command lines that split back exactly, the Edge search order, the app
// window search, starting programs and the temporary folder. Runs on Windows and under Wine.
#include <windows.h>
// After windows.h, which it builds on.
#include <gtest/gtest.h>
#include <shellapi.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "common/windows_text.h"
#include "shell/command_line_windows.h"
#include "shell/desktop.h"

namespace vantrel {
namespace {

std::vector<std::wstring> splitLikeTheCRuntime(const std::wstring& line) {
  int count = 0;
  wchar_t** parts = CommandLineToArgvW(line.c_str(), &count);
  std::vector<std::wstring> result;
  if (parts == nullptr) return result;
  for (int i = 0; i < count; ++i) result.emplace_back(parts[i]);
  LocalFree(parts);
  return result;
}

TEST(WindowsCommandLine, SplitsBackIntoTheSameArguments) {
  const std::wstring program = L"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe";
  const std::vector<std::vector<std::wstring>> cases = {
      {L"--app=http://127.0.0.1:17891",
       L"--user-data-dir=C:\\Users\\Ann Lee\\AppData\\Local\\Temp"
       L"\\Vantrel\\edge-profile-42",
       L"--no-first-run", L"--window-size=1180,820"},
      {L""},
      {L"a b", L"tab\there", L"new\nline"},
      {L"say \"hi\"", L"\"", L"\"\""},
      {L"C:\\trailing\\", L"C:\\two\\\\", L"back\\\\\"quote", L"\\\\server\\share"},
      {L"照片 文件夹", L"--user-data-dir=C:\\用户\\临时"},
  };
  for (const auto& arguments : cases) {
    std::vector<std::wstring> expected = {program};
    expected.insert(expected.end(), arguments.begin(), arguments.end());
    EXPECT_EQ(splitLikeTheCRuntime(windowsCommandLine(program, arguments)), expected)
        << fromWide(windowsCommandLine(program, arguments));
  }
}

// Sets environment variables for one test and puts the old values back afterwards.
class EnvironmentOverride {
 public:
  void set(const wchar_t* name, const std::optional<std::wstring>& value) {
    if (!saved_.contains(name)) {
      wchar_t buffer[32768];
      const DWORD n = GetEnvironmentVariableW(name, buffer, 32768);
      saved_[name] = n == 0 ? std::nullopt : std::optional<std::wstring>(std::wstring(buffer, n));
    }
    SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
  }
  ~EnvironmentOverride() {
    for (const auto& [name, value] : saved_) {
      SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
    }
  }

 private:
  std::map<std::wstring, std::optional<std::wstring>> saved_;
};

class FindEdgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("vantrel-edge-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::remove_all(root_);
    for (const char* where : {"path1", "path2", "x86", "pf", "local"}) {
      std::filesystem::create_directories(root_ / where);
    }
    env_.set(L"PATH", (root_ / "path1").wstring() + L";;\"" + (root_ / "path2").wstring() + L"\"");
    env_.set(L"ProgramFiles(x86)", (root_ / "x86").wstring());
    env_.set(L"ProgramFiles", (root_ / "pf").wstring());
    env_.set(L"LOCALAPPDATA", (root_ / "local").wstring());
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::filesystem::path install(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    const std::filesystem::path exe = folder / "msedge.exe";
    std::ofstream(exe) << "stand-in";
    return exe;
  }
  std::filesystem::path installed(const char* root) {
    return install(root_ / root / "Microsoft" / "Edge" / "Application");
  }
  static std::string utf8(const std::filesystem::path& p) { return fromWide(p.wstring()); }

  std::filesystem::path root_;
  EnvironmentOverride env_;
};

TEST_F(FindEdgeTest, NothingInstalledGivesEmpty) {
  EXPECT_EQ(desktop::findBrowser(), "");
}

TEST_F(FindEdgeTest, TakesTheFirstCandidateInOrder) {
  const auto local = installed("local");
  EXPECT_EQ(desktop::findBrowser(), utf8(local));
  const auto pf = installed("pf");
  EXPECT_EQ(desktop::findBrowser(), utf8(pf));
  const auto x86 = installed("x86");
  EXPECT_EQ(desktop::findBrowser(), utf8(x86));
  // A quoted PATH folder after an empty entry still counts, and PATH comes first.
  const auto second = install(root_ / "path2");
  EXPECT_EQ(desktop::findBrowser(), utf8(second));
  const auto first = install(root_ / "path1");
  EXPECT_EQ(desktop::findBrowser(), utf8(first));
}

TEST_F(FindEdgeTest, AnUnsetFolderVariableIsSkipped) {
  const auto local = installed("local");
  env_.set(L"ProgramFiles(x86)", std::nullopt);
  env_.set(L"ProgramFiles", std::wstring());
  // With the current folder holding Microsoft\Edge\Application\msedge.exe, an unset variable
  // must not make that relative path the result.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(root_ / "x86");
  installed("x86");
  const std::string found = desktop::findBrowser();
  std::filesystem::current_path(before);
  EXPECT_EQ(found, utf8(local));
}

// A top-level window of this test, visible or not, with a title of its own.
class TestWindow {
 public:
  TestWindow(const std::wstring& title, bool visible) {
    static const ATOM registered = [] {
      WNDCLASSW c{};
      c.lpfnWndProc = DefWindowProcW;
      c.hInstance = GetModuleHandleW(nullptr);
      c.lpszClassName = kClassName;
      return RegisterClassW(&c);
    }();
    (void)registered;
    window_ = CreateWindowExW(0, kClassName, title.c_str(), WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                              nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (window_ && visible) ShowWindow(window_, SW_SHOWMINNOACTIVE);
  }
  ~TestWindow() {
    if (window_) DestroyWindow(window_);
  }
  HWND handle() const { return window_; }

 private:
  static constexpr const wchar_t* kClassName = L"VantrelTestWindow";
  HWND window_ = nullptr;
};

// One test for every window case: the test processes share one desktop and may run at the
// same time, so only one of them may open windows named like the app.
TEST(FindAppWindow, TakesOnlyVisibleWindowsWhoseTitleHoldsTheNameAndLeavesNothingBehind) {
  ASSERT_FALSE(desktop::findAppWindow(false)) << "another window named Vantrel is open";
  {
    TestWindow hidden(L"Vantrel", false);
    TestWindow otherCase(L"vantrel VANTREL", true);
    TestWindow tooLong(std::wstring(1018, L'x') + L"Vantrel", true);  // 1025 units
    if (!hidden.handle()) GTEST_SKIP() << "no desktop to create windows on";
    EXPECT_FALSE(desktop::findAppWindow(false));
  }
  {
    TestWindow longest(std::wstring(1017, L'x') + L"Vantrel", true);  // 1024 units
    EXPECT_TRUE(desktop::findAppWindow(false));
  }
  {
    // Minimised counts as present; activating restores it.
    TestWindow page(L"扫描 - Vantrel - Microsoft Edge", true);
    ASSERT_TRUE(IsIconic(page.handle()));
    EXPECT_TRUE(desktop::findAppWindow(false));
    EXPECT_TRUE(IsIconic(page.handle()));
    EXPECT_TRUE(desktop::findAppWindow(true));
    EXPECT_FALSE(IsIconic(page.handle()));

    // The watcher searches every 750 ms for as long as the window is open.
    for (int i = 0; i < 20; ++i) desktop::findAppWindow(false);
    DWORD handlesBefore = 0, handlesAfter = 0;
    GetProcessHandleCount(GetCurrentProcess(), &handlesBefore);
    const DWORD userBefore = GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS);
    for (int i = 0; i < 500; ++i) ASSERT_TRUE(desktop::findAppWindow(false));
    GetProcessHandleCount(GetCurrentProcess(), &handlesAfter);
    EXPECT_EQ(handlesAfter, handlesBefore);
    EXPECT_EQ(GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS), userBefore);
  }
  EXPECT_FALSE(desktop::findAppWindow(false));
}

std::string systemProgram(const wchar_t* name) {
  wchar_t folder[MAX_PATH];
  const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
  return fromWide(std::wstring(folder, n) + L"\\" + name);
}

TEST(StartProgram, StartsTheProgramAndReportsFailures) {
  const std::filesystem::path marker = std::filesystem::temp_directory_path() /
                                       ("vantrel-started-" + std::to_string(GetCurrentProcessId()));
  std::filesystem::remove(marker);
  // cmd.exe reads its command line raw rather than by the C runtime's rules, so the argument
  // holds no quotes of its own; the exact splitting is checked above.
  const std::string command = "echo started>" + fromWide(marker.wstring());
  ASSERT_TRUE(desktop::startWaitedProgram(systemProgram(L"cmd.exe"), {"/c", command}));
  for (int i = 0; i < 100 && !std::filesystem::exists(marker); ++i) Sleep(50);
  EXPECT_TRUE(std::filesystem::exists(marker));
  Sleep(200);  // let cmd.exe close the file before it is removed
  std::filesystem::remove(marker);

  ASSERT_TRUE(desktop::startDetachedProgram(systemProgram(L"cmd.exe"), {"/c", command}));
  for (int i = 0; i < 100 && !std::filesystem::exists(marker); ++i) Sleep(50);
  EXPECT_TRUE(std::filesystem::exists(marker));
  Sleep(200);
  std::filesystem::remove(marker);

  const auto missing = desktop::startWaitedProgram("C:\\no\\such\\msedge.exe", {"--app=x"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), windowsErrorText(ERROR_PATH_NOT_FOUND));
  EXPECT_FALSE(desktop::startDetachedProgram("C:\\no\\such\\msedge.exe", {}));
}

TEST(SystemTempFolder, IsTheUsersExistingTemporaryFolder) {
  const std::filesystem::path temp = desktop::systemTempFolder();
  EXPECT_TRUE(std::filesystem::is_directory(temp)) << temp.string();
  // The runtime's answer keeps the trailing separator GetTempPathW gives.
  EXPECT_EQ((temp / "").wstring(), std::filesystem::temp_directory_path().wstring());
  EXPECT_EQ(desktop::currentProcessId(), static_cast<long>(GetCurrentProcessId()));
}

}  // namespace
}  // namespace vantrel
