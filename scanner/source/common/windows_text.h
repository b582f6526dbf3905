#pragma once
// Text at the Windows API boundary: wchar_t is one UTF-16 unit there, and every error the
// system reports is shown to the user in the system's own words. Used by *_windows.cpp only.
#include <string>
#include <string_view>

namespace vantrel {

// UTF-8 to the UTF-16 the W functions take (invalid sequences become U+FFFD).
std::wstring toWide(std::string_view utf8);
// UTF-16 from the W functions to UTF-8 (a lone surrogate becomes U+FFFD).
std::string fromWide(std::wstring_view wide);

// The system's message text for an error code (GetLastError numbering), in the user's
// language, without the trailing line break; "Windows error N" when the system has none.
std::string windowsErrorText(unsigned long code);

}  // namespace vantrel
