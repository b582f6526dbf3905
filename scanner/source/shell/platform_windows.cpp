#include <windows.h>
// After windows.h, which they build on.
#include <objbase.h>
#include <shellapi.h>

#include "common/windows_text.h"
#include "scan/executable_path.h"
#include "shell/platform.h"

namespace vantrel {

namespace {
constexpr UINT kInformationStyle = MB_OK | MB_ICONINFORMATION;  // 64
constexpr INT_PTR kShellExecuteSucceededAbove = 32;
}  // namespace

// procDeviceIoControl (disk/drive_windows.h) is a constant-initialised object, so it exists
// before any code runs and is resolved on its first call; nothing else needs setting up here.
void initPlatform() {}

void showMessage(std::string_view caption, std::string_view text) {
  MessageBoxW(nullptr, toWide(text).c_str(), toWide(caption).c_str(), kInformationStyle);
}

Status elevate() {
  const auto self = executablePath();
  if (!self) return fail(self.error());
  // The shell may hand the request to COM-based handlers; it expects an apartment.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  SetLastError(0);
  const HINSTANCE result =
      ShellExecuteW(nullptr, L"runas", self->c_str(), L"--elevated", L"", SW_SHOWNORMAL);
  const DWORD error = GetLastError();
  if (SUCCEEDED(com)) CoUninitialize();
  if (reinterpret_cast<INT_PTR>(result) > kShellExecuteSucceededAbove) return {};
  // A failure that left no error code must not pass for success.
  if (error == 0) return fail("invalid argument");
  return fail(windowsErrorText(error));
}

}  // namespace vantrel
