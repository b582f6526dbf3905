// A stand-in for msedge.exe in the Windows end-to-end check (scripts/test.d/20-windows.sh): it
// appends its arguments, one per line in UTF-8, to the file named by VANTREL_FAKE_EDGE_LOG, then
// shows a top-level window titled like the app page for VANTREL_FAKE_EDGE_MS milliseconds
// (default 6000) and ends, as a user closing the app window would.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "utf8_text.h"

namespace {

std::wstring environment(const wchar_t* name) {
  wchar_t value[4096];
  const DWORD n = GetEnvironmentVariableW(name, value, 4096);
  return n > 0 && n < 4096 ? std::wstring(value, n) : std::wstring();
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_TIMER) {
    DestroyWindow(window);
    return 0;
  }
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring log = environment(L"VANTREL_FAKE_EDGE_LOG");
  if (!log.empty()) {
    if (FILE* file = _wfopen(log.c_str(), L"ab")) {
      std::string lines = "---\n";
      for (int i = 1; i < argc; ++i) lines += utf8(argv[i]) + "\n";
      std::fwrite(lines.data(), 1, lines.size(), file);
      std::fclose(file);
    }
  }
  const std::wstring lifetime = environment(L"VANTREL_FAKE_EDGE_MS");
  const UINT ms =
      lifetime.empty() ? 6000u : static_cast<UINT>(std::wcstoul(lifetime.c_str(), nullptr, 10));

  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = windowProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"FakeEdgeWindow";
  RegisterClassW(&windowClass);
  HWND window = CreateWindowExW(0, L"FakeEdgeWindow", L"Vantrel", WS_OVERLAPPEDWINDOW, 0, 0, 1180,
                                820, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) return 1;
  ShowWindow(window, SW_SHOWNORMAL);
  SetTimer(window, 1, ms, nullptr);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
