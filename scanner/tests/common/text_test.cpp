/*
 * Checks the text helpers on well-formed and broken input: utf16ToUtf8 replaces a surrogate it
 * cannot pair, while trimSpace and lowerUnicode leave invalid bytes as they are.
 */
#include "common/text.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

TEST(Utf16ToUtf8, JoinsPairsAndReplacesLoneSurrogates) {
  // 0x10000 + (0x3D << 10) + 0xF7 gives U+1F4F7, four bytes in UTF-8.
  const std::u16string pair = u"\xD83D\xDCF7";  // camera emoji
  EXPECT_EQ(utf16ToUtf8(pair), "\xF0\x9F\x93\xB7");
  const char16_t lone[] = {u'a', 0xD800, u'b', 0xDC00};
  EXPECT_EQ(utf16ToUtf8(lone), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  // A high surrogate as the last unit has nothing after it to read as its partner.
  const char16_t highAtEnd[] = {u'x', 0xDBFF};
  EXPECT_EQ(utf16ToUtf8(highAtEnd), "x\xEF\xBF\xBD");
  EXPECT_EQ(utf16ToUtf8(std::u16string_view(u"照片.jpg")), "照片.jpg");
}

TEST(TrimSpace, RemovesAsciiAndUnicodeSpaceAtBothEnds) {
  EXPECT_EQ(trimSpace(" \t\r\n\v\fabc \n"), "abc");
  EXPECT_EQ(trimSpace("\xE3\x80\x80" "SanDisk\xC2\xA0"), "SanDisk");  // U+3000, U+00A0
  EXPECT_EQ(trimSpace("\xE2\x80\x8A{\\rtf\xE2\x80\xA9"), "{\\rtf");   // U+200A, U+2029
  EXPECT_EQ(trimSpace("a b"), "a b");
  EXPECT_EQ(trimSpace("   "), "");
  EXPECT_EQ(trimSpace("\xA0x"), "\xA0x");  // a lone continuation byte is not white space
}

TEST(LowerUnicode, LowersAsciiAndCommonScripts) {
  EXPECT_EQ(lowerUnicode(".JPG"), ".jpg");
  EXPECT_EQ(lowerUnicode("ÄÖÜ"), "äöü");
  EXPECT_EQ(lowerUnicode("照片"), "照片");
  EXPECT_EQ(lowerUnicode("\xff.JPG"), "\xff.jpg");
}

}  // namespace
}  // namespace vantrel
