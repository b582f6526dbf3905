#pragma once
// UTF-16 from the W functions to UTF-8, for the stand-alone helper programs of the Windows
// end-to-end check (they are built from one file each, without the project's libraries).
#include <windows.h>

#include <string>

inline std::string utf8(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}
