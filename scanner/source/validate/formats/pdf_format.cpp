// PDF: "%PDF-", objects, and at the end of each revision "%%EOF" and a line end. A file saved
// with incremental updates holds several; the file ends after the last one, where what follows
// is no longer PDF (another object, a cross-reference section, a comment).
#include <cctype>

#include "common/text.h"
#include "validate/formats/families.h"
#include "validate/formats/verdicts.h"

namespace vantrel {

bool validPDF(ByteView data) {
  constexpr std::size_t tailBytes = 1'048'576;
  using formats::asText;
  if (data.size() < 16 || !formats::startsWith(data, "%PDF-")) return false;
  const std::string_view text = asText(data);
  const std::size_t tailStart = text.size() > tailBytes ? text.size() - tailBytes : 0;
  return text.substr(tailStart).find("%%EOF") != std::string_view::npos;
}

namespace formats {
namespace {

using Kind = CarveEnd::Kind;

constexpr std::string_view endMarker = "%%EOF";

// After a revision's end: PDF goes on with an object ("12 0 obj"), a cross-reference section or
// stream, a trailer or a comment.
bool pdfGoesOn(std::string_view rest) {
  std::size_t p = 0;
  while (p < rest.size() && std::isspace(static_cast<unsigned char>(rest[p]))) ++p;
  rest.remove_prefix(p);
  if (rest.empty()) return false;
  if (rest.starts_with("xref") || rest.starts_with("trailer") || rest.starts_with("startxref") ||
      (rest.starts_with("%") && !rest.starts_with("%PDF-"))) {
    return true;
  }
  std::size_t digits = 0;
  while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits]))) ++digits;
  return digits > 0 && digits < rest.size() && rest[digits] == ' ';
}

// Where the line end after an end marker at `at` ends.
std::size_t afterLineEnd(std::string_view text, std::size_t at) {
  std::size_t p = at + endMarker.size();
  if (p < text.size() && text[p] == '\r') ++p;
  if (p < text.size() && text[p] == '\n') ++p;
  return p;
}

CarveEnd measure(std::string_view, CarveBytes& bytes) {
  // What must follow an end marker to tell whether the file goes on.
  constexpr std::size_t lookBehindEnd = 64;
  std::uint64_t want = std::min<std::uint64_t>(maxCandidateBytes, 256 * 1024);
  std::size_t from = 0;
  std::size_t lastEnd = 0;
  while (true) {
    const std::string_view text = asText(bytes.at(0, want));
    const bool all = text.size() < want || want >= maxCandidateBytes;
    for (std::size_t at = text.find(endMarker, from); at != std::string_view::npos;
         at = text.find(endMarker, from)) {
      const std::size_t end = afterLineEnd(text, at);
      if (!all && text.size() - end < lookBehindEnd) break;  // read more first
      lastEnd = end;
      from = end;
      if (!pdfGoesOn(text.substr(end, lookBehindEnd))) return {Kind::complete, end, 0};
    }
    if (all) {
      if (lastEnd > 0) return {Kind::complete, lastEnd, 0};
      return {Kind::needMore, text.size(), 0};
    }
    // An end marker cut by the read's end is looked for again in the next read.
    from = std::max(from, text.size() > endMarker.size() + lookBehindEnd
                              ? text.size() - endMarker.size() - lookBehindEnd
                              : 0);
    want = std::min<std::uint64_t>(maxCandidateBytes, want * 2);
  }
}

constexpr std::string_view extensions[] = {".pdf"};

}  // namespace

const FileFormat pdfFormat{
    .name = "PDF",
    .extensions = extensions,
    .startsHere =
        [](ByteView head) { return startsWith(head, "%PDF-1.") || startsWith(head, "%PDF-2."); },
    .identify = [](CarveBytes&) -> std::optional<std::string_view> { return ".pdf"; },
    .measure = measure,
    .judge =
        [](std::string_view, ByteView data) {
          return pick(validPDF(data), statusLikelyRecoverable,
                      "PDF 文件头和结束标记完整，恢复可能性较高", "PDF 结构校验失败，数据可能不完整");
        },
};

}  // namespace formats
}  // namespace vantrel
