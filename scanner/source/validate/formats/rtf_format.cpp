// RTF: "{\rtf", then groups in braces; the file ends where the first group closes. A backslash
// escapes the character after it; "\binN " is followed by N bytes of raw data.
#include <cctype>

#include "common/text.h"
#include "validate/formats/families.h"
#include "validate/formats/verdicts.h"

namespace vantrel {

bool validRTF(ByteView data) {
  if (data.size() < 6) return false;
  const std::string_view trimmed = trimSpace(formats::asText(data));
  return trimmed.size() >= 5 && trimmed.starts_with("{\\rtf");
}

namespace formats {
namespace {

using Kind = CarveEnd::Kind;

// Deeper nesting than any writer makes is no RTF.
constexpr std::uint64_t maxDepth = 10'000;

CarveEnd rtfEnd(ByteView b) {
  const std::string_view text = asText(b);
  std::uint64_t depth = 0;
  for (std::size_t p = 0; p < text.size(); ++p) {
    const char c = text[p];
    if (c == '\0') return {Kind::broken, p, 0};
    if (c == '{') {
      if (++depth > maxDepth) return {Kind::broken, p, 0};
    } else if (c == '}') {
      if (--depth == 0) return {Kind::complete, p + 1, 0};
    } else if (c == '\\') {
      if (text.substr(p + 1).starts_with("bin")) {
        std::size_t q = p + 4;
        std::uint64_t count = 0;
        while (q < text.size() && std::isdigit(static_cast<unsigned char>(text[q])) &&
               count < maxCandidateBytes) {
          count = count * 10 + static_cast<std::uint64_t>(text[q++] - '0');
        }
        if (q < text.size() && text[q] == ' ') ++q;
        p = q + std::min<std::uint64_t>(count, text.size()) - 1;
      } else {
        ++p;  // the escaped character
      }
    }
  }
  return {Kind::needMore, text.size(), 0};
}

constexpr std::string_view extensions[] = {".rtf"};

}  // namespace

const FileFormat rtfFormat{
    .name = "RTF",
    .extensions = extensions,
    .startsHere = [](ByteView head) { return startsWith(head, "{\\rtf"); },
    .identify = [](CarveBytes&) -> std::optional<std::string_view> { return ".rtf"; },
    .measure = [](std::string_view, CarveBytes& bytes) {
      return measureReadingThrough(bytes, maxCandidateBytes, rtfEnd);
    },
    .judge =
        [](std::string_view, ByteView data) {
          return pick(validRTF(data), statusLikelyRecoverable, "RTF 文件头正常", "RTF 文件头不匹配");
        },
};

}  // namespace formats
}  // namespace vantrel
