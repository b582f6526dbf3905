/*
 * Converts between UTF-8 and wide strings by copying units to or from char16_t and leaving the
 * decoding to the shared text helpers. System error messages take the same route.
 */
#include <windows.h>

#include <span>

#include "common/text.h"
#include "common/windows_text.h"

namespace vantrel {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide text is UTF-16");

std::wstring toWide(std::string_view utf8) {
  const std::u16string units = utf8ToUtf16(utf8);
  return std::wstring(units.begin(), units.end());
}

std::string fromWide(std::wstring_view wide) {
  const std::u16string units(wide.begin(), wide.end());
  return utf16ToUtf8(std::span<const char16_t>(units.data(), units.size()));
}

std::string windowsErrorText(unsigned long code) {
  wchar_t* buffer = nullptr;
  // The system allocates the text and stores its address in `buffer`, hence the cast from
  // pointer-to-pointer; LocalFree must release it.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) return "Windows error " + std::to_string(code);
  std::wstring_view text(buffer, length);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.remove_suffix(1);
  }
  // The view points into the system's buffer, so this copy comes before LocalFree.
  std::string result = fromWide(text);
  LocalFree(buffer);
  return result;
}

}  // namespace vantrel
