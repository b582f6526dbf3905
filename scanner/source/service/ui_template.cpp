/*
 * Splits the page text into literal and version pieces once, then joins them again for each call
 * with the escaped version filled in. initUiTemplate stores the parsed page that uiTemplate hands
 * out by reference, so it has to run first.
 */
#include "service/ui_template.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace vantrel {
namespace {

constexpr std::string_view versionAction = "{{version}}";

std::optional<PageTemplate>& parsedUiTemplate() {
  static std::optional<PageTemplate> parsed;
  return parsed;
}

}  // namespace

Result<PageTemplate> PageTemplate::parse(std::string_view name, std::string_view text) {
  PageTemplate parsed;
  std::size_t line = 1;
  while (!text.empty()) {
    const std::size_t open = text.find("{{");
    // With no "{{" left, open is npos and substr takes the whole rest as the last literal.
    const std::string_view literal = text.substr(0, open);
    if (!literal.empty()) parsed.pieces_.push_back({false, std::string(literal)});
    // Counts the newlines passed, so an error names the line its action starts on: 2 after "a\nb".
    for (const char c : literal) line += c == '\n';
    if (open == std::string_view::npos) break;
    text.remove_prefix(open);
    if (!text.starts_with(versionAction)) {
      const std::size_t close = text.find("}}");
      // Quotes the action up to its "}}", or 20 characters when it is never closed; the message
      // cuts either at 40.
      const std::string_view action = text.substr(0, close == text.npos ? 20 : close + 2);
      return fail("template: " + std::string(name) + ":" + std::to_string(line) +
                  ": unsupported action " + std::string(action.substr(0, 40)));
    }
    parsed.pieces_.push_back({true, {}});
    text.remove_prefix(versionAction.size());
  }
  return parsed;
}

std::string PageTemplate::execute(std::string_view version) const {
  const std::string escaped = htmlEscape(version);
  std::string out;
  // Only the version is escaped, the page's own text goes out as written: "v{{version}}" with
  // "1<2" gives "v1&lt;2".
  for (const Piece& piece : pieces_) out += piece.isVersion ? escaped : piece.text;
  return out;
}

std::string htmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Text that is already escaped is escaped again: "&lt;" becomes "&amp;lt;".
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '\0':
        out += "\xEF\xBF\xBD";
        break;
      default:
        out += c;
    }
  }
  return out;
}

void initUiTemplate() {
  auto parsed = PageTemplate::parse("ui", uiPageText());
  if (!parsed) {
    std::fprintf(stderr, "%s\n", parsed.error().text().c_str());
    std::exit(2);
  }
  parsedUiTemplate() = std::move(*parsed);
}

const PageTemplate& uiTemplate() {
  return *parsedUiTemplate();
}

}  // namespace vantrel
