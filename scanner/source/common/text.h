#pragma once
// Text helpers shared by the disk, filesystem and validation code.
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

// Decodes UTF-16 code units to UTF-8: surrogate pairs are joined, a lone surrogate becomes
// U+FFFD. No unit is dropped; callers filter 0x0000/0xFFFF where their format wants it.
std::string utf16ToUtf8(std::span<const char16_t> units);
// UTF-8 to UTF-16 (invalid sequences become U+FFFD); used for Windows calls.
std::u16string utf8ToUtf16(std::string_view text);

// Length in bytes of the valid UTF-8 sequence starting at `at`, or 0 when it is invalid
// (overlong forms, surrogates and code points above U+10FFFF are invalid).
std::size_t utf8SequenceLength(std::string_view text, std::size_t at);

// Replaces every invalid UTF-8 sequence by U+FFFD.
std::string toValidUtf8(std::string_view text);

// Removes white space at both ends: the ASCII set (space, \t, \n, \v, \f, \r) and, where the
// bytes are valid UTF-8, the Unicode white-space characters (U+0085, U+00A0, U+1680,
// U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
std::string_view trimSpace(std::string_view text);

// Unicode lower-casing of UTF-8 text (invalid bytes are kept as they are).
std::string lowerUnicode(std::string_view text);

// ASCII-only case-insensitive equality.
bool equalsIgnoreAsciiCase(std::string_view a, std::string_view b);

// The pieces between separators, empty ones included ("a::b" gives "a", "", "b").
std::vector<std::string_view> splitOn(std::string_view text, char separator);

}  // namespace vantrel
