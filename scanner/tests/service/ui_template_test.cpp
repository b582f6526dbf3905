/*
 * Checks that a page template accepts only the exact version placeholder, fills it with
 * HTML-escaped text and reports anything else as a parse error with its position. The page built
 * into the program goes through the same parse and execute steps.
 */
#include "service/ui_template.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

TEST(PageTemplate, ReplacesEveryVersionValueEscaped) {
  const auto page = PageTemplate::parse("ui", "<p>{{version}}</p><i>{{version}}</i>}} {");
  ASSERT_TRUE(page.has_value()) << page.error().text();
  EXPECT_EQ(page->execute("0.3.6-mvp"), "<p>0.3.6-mvp</p><i>0.3.6-mvp</i>}} {");
  // The explicit length 7 keeps the trailing zero byte, which comes out as the UTF-8 replacement
  // character EF BF BD.
  EXPECT_EQ(
      page->execute(std::string("<b>&\"'\0", 7)),
      "<p>&lt;b&gt;&amp;&#34;&#39;\xEF\xBF\xBD</p><i>&lt;b&gt;&amp;&#34;&#39;\xEF\xBF\xBD</i>}} {");
}

TEST(PageTemplate, AnyOtherActionIsAParseError) {
  // Inner spaces, a different case or an unclosed "{{" are enough to fail.
  for (std::string_view text :
       {"{{ version }}", "{{.}}", "a {{", "{{versions}}", "{{Version}}", "ok\n\n{{if .}}"}) {
    const auto page = PageTemplate::parse("ui", text);
    ASSERT_FALSE(page.has_value()) << text;
    EXPECT_TRUE(page.error().text().starts_with("template: ui:")) << page.error().text();
  }
  const auto late = PageTemplate::parse("ui", "a\nb\n{{x}}");
  ASSERT_FALSE(late.has_value());
  EXPECT_TRUE(late.error().text().starts_with("template: ui:3:")) << late.error().text();
}

TEST(PageTemplate, TheEmbeddedPageParsesAndNamesTheProduct) {
  const auto page = PageTemplate::parse("ui", uiPageText());
  ASSERT_TRUE(page.has_value()) << page.error().text();
  const std::string html = page->execute("0.3.6-mvp");
  EXPECT_NE(html.find("<title>Vantrel</title>"), std::string::npos);
  EXPECT_NE(html.find("0.3.6-mvp"), std::string::npos);
  EXPECT_EQ(html.find("{{"), std::string::npos);
}

}  // namespace
}  // namespace vantrel
