#pragma once
// The page template. The page text has exactly one kind of value, written {{version}}, which
// is replaced by the version text, HTML-escaped. Any other "{{" is a parse error, so a page
// that asks for something this engine does not know fails at start-up, not in front of a user.
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace vantrel {

class PageTemplate {
 public:
  // Parses `text` under `name` (the name appears in parse errors).
  static Result<PageTemplate> parse(std::string_view name, std::string_view text);

  // The page with every {{version}} replaced by the escaped `version`.
  std::string execute(std::string_view version) const;

 private:
  struct Piece {
    bool isVersion = false;
    std::string text;  // literal text when !isVersion
  };
  std::vector<Piece> pieces_;
};

// &, <, >, " and ' as character references; NUL as U+FFFD.
std::string htmlEscape(std::string_view text);

// The page embedded into the program at build time (ui_page.html).
std::string_view uiPageText();

// `uiTemplate`: the page parsed under the name "ui". initUiTemplate parses it once during
// process initialisation and ends the process with the parse error if it does not parse;
// uiTemplate() is only valid afterwards.
void initUiTemplate();
const PageTemplate& uiTemplate();

}  // namespace vantrel
