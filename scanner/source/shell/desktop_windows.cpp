#include <windows.h>

#include <thread>

#include "common/app.h"
#include "common/windows_text.h"
#include "shell/command_line_windows.h"
#include "shell/desktop.h"

namespace vantrel::desktop {
namespace {

constexpr int kLongestTitle = 1024;   // UTF-16 units; longer titles are never taken
constexpr int kRestore = SW_RESTORE;  // 9

// What one search is looking for and what it found; lives on the searching call's stack, so
// concurrent searches share nothing and nothing outlives the call.
struct WindowSearch {
  std::wstring name;
  HWND found = nullptr;
};

BOOL CALLBACK considerWindow(HWND window, LPARAM context) {
  auto* search = reinterpret_cast<WindowSearch*>(context);
  if (!IsWindowVisible(window)) return TRUE;
  const int length = GetWindowTextLengthW(window);
  if (length <= 0 || length > kLongestTitle) return TRUE;
  std::wstring title(static_cast<std::size_t>(length) + 2, L'\0');
  GetWindowTextW(window, title.data(), length + 2);
  title.resize(title.find(L'\0'));
  if (title.find(search->name) == std::wstring::npos) return TRUE;
  search->found = window;
  return FALSE;  // taken: the enumeration ends here
}

std::wstring environmentVariable(const wchar_t* name) {
  DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  while (size > 0) {
    std::wstring value(size, L'\0');
    const DWORD length = GetEnvironmentVariableW(name, value.data(), size);
    if (length < size) {
      value.resize(length);
      return value;
    }
    size = length;  // it grew meanwhile
  }
  return {};
}

bool entryExists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The folders of PATH in order (quotes around a folder removed, empty entries skipped).
std::vector<std::wstring> searchPathFolders() {
  std::vector<std::wstring> folders;
  const std::wstring path = environmentVariable(L"PATH");
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(L';', start);
    if (end == std::wstring::npos) end = path.size();
    std::wstring folder = path.substr(start, end - start);
    std::erase(folder, L'"');
    if (!folder.empty()) folders.push_back(std::move(folder));
    start = end + 1;
  }
  return folders;
}

std::wstring joined(std::wstring folder, const std::wstring& rest) {
  if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
  return folder + rest;
}

Result<PROCESS_INFORMATION> startProgram(const std::string& program,
                                         const std::vector<std::string>& arguments) {
  const std::wstring application = toWide(program);
  std::vector<std::wstring> wideArguments;
  for (const std::string& argument : arguments) wideArguments.push_back(toWide(argument));
  // CreateProcessW may write into the command line it is given.
  std::wstring commandLine = windowsCommandLine(application, wideArguments);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  // The program itself, never through a shell or a search: the path is the one found.
  if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &process)) {
    return fail(windowsErrorText(GetLastError()));
  }
  CloseHandle(process.hThread);
  return process;
}

class CreatedProcess : public StartedProgram {
 public:
  explicit CreatedProcess(HANDLE process) : process_(process) {}
  ~CreatedProcess() override { CloseHandle(process_); }
  CreatedProcess(const CreatedProcess&) = delete;
  CreatedProcess& operator=(const CreatedProcess&) = delete;

  void waitForEnd() { WaitForSingleObject(process_, INFINITE); }

  bool ended() override { return WaitForSingleObject(process_, 0) == WAIT_OBJECT_0; }

  // Windows has no close request for a process as such (only for its windows), and the one
  // caller removes the program's profile folder right after: it is ended at once.
  void end(std::chrono::milliseconds) override {
    if (ended()) return;
    TerminateProcess(process_, 1);
    WaitForSingleObject(process_, INFINITE);
  }

 private:
  const HANDLE process_;
};

}  // namespace

bool findAppWindow(bool activate) {
  WindowSearch search{toWide(displayName)};
  EnumWindows(considerWindow, reinterpret_cast<LPARAM>(&search));
  if (search.found == nullptr) return false;
  if (activate) {
    ShowWindow(search.found, kRestore);
    BringWindowToTop(search.found);
    SetForegroundWindow(search.found);
  }
  return true;
}

std::string findBrowser() {
  const std::wstring edge = L"msedge.exe";
  for (const std::wstring& folder : searchPathFolders()) {
    const std::wstring candidate = joined(folder, edge);
    if (entryExists(candidate)) return fromWide(candidate);
  }
  const std::wstring below = L"Microsoft\\Edge\\Application\\" + edge;
  for (const wchar_t* root : {L"ProgramFiles(x86)", L"ProgramFiles", L"LOCALAPPDATA"}) {
    // An unset variable would leave a relative path, found in whatever the current folder is.
    const std::wstring folder = environmentVariable(root);
    if (folder.empty()) continue;
    const std::wstring candidate = joined(folder, below);
    if (entryExists(candidate)) return fromWide(candidate);
  }
  return {};
}

std::vector<std::string> browserStartArguments() {
  return {};
}

Result<std::shared_ptr<StartedProgram>> startWaitedProgram(
    const std::string& program, const std::vector<std::string>& arguments) {
  auto process = startProgram(program, arguments);
  if (!process) return fail(process.error());
  auto started = std::make_shared<CreatedProcess>(process->hProcess);
  std::thread([started] { started->waitForEnd(); }).detach();
  return started;
}

Status startDetachedProgram(const std::string& program, const std::vector<std::string>& arguments) {
  auto process = startProgram(program, arguments);
  if (!process) return fail(process.error());
  // A Windows process outlives the one that started it; nothing here follows it.
  CloseHandle(process->hProcess);
  return {};
}

std::filesystem::path systemTempFolder() {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
  if (length == 0 || length > MAX_PATH) return std::filesystem::path(L"C:\\Windows\\Temp");
  std::wstring folder(buffer, length);
  if (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
  return std::filesystem::path(folder);
}

long currentProcessId() {
  return static_cast<long>(GetCurrentProcessId());
}

}  // namespace vantrel::desktop
