/*
 * Finds one field in a request and reads it as text or as a number. formValue tries a form-encoded
 * body first, then the query; both go through urlEncodedValue, which splits the pairs and decodes
 * each half with percentDecode. parseIndex stands apart and turns already decoded text into an
 * integer.
 */
#include "service/form.h"

#include <charconv>

#include "common/text.h"

namespace vantrel {
namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> percentDecode(std::string_view text, bool plusAsSpace) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // A '%' too near the end yields -1 just like a bad digit, so "%4" fails, while "%41" gives 4
      // * 16 + 1 = 65, 'A'.
      const int high = i + 1 < text.size() ? hexDigit(text[i + 1]) : -1;
      const int low = i + 2 < text.size() ? hexDigit(text[i + 2]) : -1;
      if (high < 0 || low < 0) return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else if (c == '+' && plusAsSpace) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::string> urlEncodedValue(std::string_view encoded, std::string_view name) {
  while (!encoded.empty()) {
    const std::size_t amp = encoded.find('&');
    const std::string_view pair = encoded.substr(0, amp);
    // Advance before either continue below, or a skipped pair would be read again forever.
    encoded = amp == std::string_view::npos ? std::string_view() : encoded.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    // Splitting comes before decoding, so an encoded "%26" or "%3D" stays inside its key or value.
    const auto key = percentDecode(pair.substr(0, eq), true);
    const auto value = percentDecode(
        eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
    if (!key || !value) continue;
    if (*key == name) return value;
  }
  return std::nullopt;
}

std::optional<std::string> formValue(std::string_view contentType, std::string_view body,
                                     std::string_view rawQuery, std::string_view name) {
  const std::string_view mediaType = trimSpace(contentType.substr(0, contentType.find(';')));
  if (equalsIgnoreAsciiCase(mediaType, "application/x-www-form-urlencoded")) {
    if (auto value = urlEncodedValue(body, name)) return value;
  }
  return urlEncodedValue(rawQuery, name);
}

std::int64_t parseIndex(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return 0;
  }
  // Parse the sign and digits together so that -9223372036854775808 fits.
  std::string signedDigits;
  // from_chars accepts a leading '-' but not '+', so only the minus is put back.
  if (negative) signedDigits.push_back('-');
  signedDigits.append(digits);
  std::int64_t value = 0;
  const auto [end, ec] =
      std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
  // Overflow shows up in ec and also gives 0, which callers cannot tell from a real "0".
  if (ec != std::errc{} || end != signedDigits.data() + signedDigits.size()) return 0;
  return value;
}

}  // namespace vantrel
