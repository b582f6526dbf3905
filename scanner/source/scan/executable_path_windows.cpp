#include <windows.h>

#include <string>

#include "scan/executable_path.h"

namespace vantrel {

Result<std::filesystem::path> executablePath() {
  // Long paths can exceed MAX_PATH: grow the buffer until the whole name fits.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return fail("GetModuleFileNameW failed: " + std::to_string(GetLastError()));
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    if (buffer.size() >= 32768) return fail("executable path too long");
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace vantrel
