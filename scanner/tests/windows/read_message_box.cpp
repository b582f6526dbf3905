// For the Windows end-to-end check (scripts/test.d/20-windows.sh): waits up to 30 s for a
// message box with the caption CAPTION, writes its text in UTF-8 to OUT and presses its OK
// button. With --error-text CODE instead, writes the system's text for that error code to OUT
// (nothing when the system has none). Exit status 1 when there was no such box.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "utf8_text.h"

namespace {

bool write(const wchar_t* path, const std::string& text) {
  FILE* file = _wfopen(path, L"wb");
  if (file == nullptr) return false;
  std::fwrite(text.data(), 1, text.size(), file);
  return std::fclose(file) == 0;
}

std::wstring systemText(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = length > 0 && buffer ? std::wstring(buffer, length) : std::wstring();
  LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.pop_back();
  }
  return text;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 4 && std::wcscmp(argv[1], L"--error-text") == 0) {
    return write(argv[3], utf8(systemText(std::wcstoul(argv[2], nullptr, 10)))) ? 0 : 1;
  }
  if (argc != 3) return 2;
  for (int i = 0; i < 300; ++i) {
    // A message box is a top-level dialog of the system's class "#32770".
    if (HWND box = FindWindowW(L"#32770", argv[1])) {
      wchar_t text[2048] = {};
      GetDlgItemTextW(box, 0xFFFF, text, 2048);
      const bool written = write(argv[2], utf8(text));
      PostMessageW(box, WM_COMMAND, IDOK, 0);
      return written ? 0 : 1;
    }
    Sleep(100);
  }
  return 1;
}
