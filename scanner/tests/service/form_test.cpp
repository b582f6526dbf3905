#include "service/form.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

constexpr std::string_view formType = "application/x-www-form-urlencoded";

TEST(ParseIndex, AcceptsAnOptionalSignAndDecimalDigitsOnly) {
  const struct {
    std::string_view text;
    std::int64_t value;
  } cases[] = {
      {"", 0},
      {"0", 0},
      {"3", 3},
      {"+3", 3},
      {"-3", -3},
      {"007", 7},
      {"-0", 0},
      {"9223372036854775807", 9223372036854775807},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", 0},   // beyond 64 bits
      {"-9223372036854775809", 0},  // beyond 64 bits
      {"99999999999999999999999", 0},
      {" 3", 0},
      {"3 ", 0},
      {"0x1", 0},
      {"1e3", 0},
      {"1.0", 0},
      {"+", 0},
      {"-", 0},
      {"+-3", 0},
      {"３", 0},  // a full-width digit is no decimal digit
  };
  for (const auto& c : cases) EXPECT_EQ(parseIndex(c.text), c.value) << "'" << c.text << "'";
}

TEST(FormValue, BodyFirstThenQueryFirstValueWins) {
  const struct {
    std::string_view contentType, body, query;
    std::optional<std::string> value;
  } cases[] = {
      {formType, "index=2", "", "2"},
      {formType, "", "index=4", "4"},
      {formType, "index=2", "index=4", "2"},  // the body comes first
      {formType, "other=1", "index=4", "4"},  // body without the field
      {formType, "index=&index=5", "", ""},   // the first value, even empty
      {formType, "index", "index=4", ""},     // a bare name is an empty value
      {formType, "index=1&index=2", "", "1"},
      {formType, "a=1&&index=%2B7", "", "+7"},   // percent-decoded
      {formType, "index=%zz&index=3", "", "3"},  // a pair that does not decode
      {formType, "ind%65x=6", "", "6"},          // the name is decoded too
      {formType, "index=1+2", "", "1 2"},        // '+' is a space in forms
      {"application/x-www-form-urlencoded; charset=UTF-8", "index=8", "", "8"},
      {"Application/X-WWW-Form-URLencoded", "index=8", "", "8"},
      {"text/plain", "index=2", "index=4", "4"},  // not a form body
      {"", "index=2", "", std::nullopt},
      {formType, "", "", std::nullopt},
      {formType, "", "x=1&index=-1&index=9", "-1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formValue(c.contentType, c.body, c.query, "index"), c.value)
        << c.contentType << " | " << c.body << " | " << c.query;
  }
}

TEST(PercentDecode, DecodesValidEscapesAndRefusesBrokenOnes) {
  EXPECT_EQ(percentDecode("/preview/thumb%2D1.jpg", false), "/preview/thumb-1.jpg");
  EXPECT_EQ(percentDecode("%e5%9b%be", false), "图");
  EXPECT_EQ(percentDecode("a+b", false), "a+b");
  EXPECT_EQ(percentDecode("a+b", true), "a b");
  EXPECT_EQ(percentDecode("%u0041", false), std::nullopt);  // no %u escapes
  EXPECT_EQ(percentDecode("100%", false), std::nullopt);
  EXPECT_EQ(percentDecode("%4", false), std::nullopt);
}

}  // namespace
}  // namespace vantrel
