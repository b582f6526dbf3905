/*
 * Pins the exact text that jsonQuote and JsonWriter give, byte for byte, so that a change in
 * escaping or layout shows at once.
 */
#include "common/json_writer.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

TEST(JsonQuote, EscapesLikeTheServiceEncoder) {
  // Bytes that are not valid UTF-8 are replaced one by one: the encoded surrogate ED A0 80 gives
  // three U+FFFD, not one.
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"n\nr\rt\t", R"("n\nr\rt\t")"},
      {std::string("\x01\x08\x0c\x1f", 4), R"("\u0001\u0008\u000c\u001f")"},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"图片 ok", "\"图片 ok\""},
      {"bad\xff", "\"bad\xEF\xBF\xBD\""},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},  // overlong '/' is invalid
      {"\x7f", "\"\x7f\""},
      {"a\xE2\x80\xA8" "b\xE2\x80", "\"a\\u2028" "b\xEF\xBF\xBD\xEF\xBF\xBD\""},  // cut sequence
      {"\xE2\x80\xAA\xED\xA0\x80", "\"\xE2\x80\xAA\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const Case& c : cases) EXPECT_EQ(jsonQuote(c.in), c.out) << c.in;
}

TEST(JsonWriter, WritesCompactNestedValues) {
  JsonWriter json;
  // 18446744073709551615 is 2^64 - 1, which no signed 64-bit integer can hold.
  json.beginObject().key("a").beginArray().integer(-1).unsignedInteger(18446744073709551615ull);
  json.beginObject().endObject().endArray().key("b").null().key("c").boolean(false).endObject();
  EXPECT_EQ(json.text(), R"({"a":[-1,18446744073709551615,{}],"b":null,"c":false})");
}

}  // namespace
}  // namespace vantrel
