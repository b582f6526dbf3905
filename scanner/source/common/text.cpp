/*
 * Converts between UTF-8 and UTF-16 and cleans, trims, lowers, compares and splits text. UTF-8 is
 * read through one strict decoder that reports the code point, the bytes consumed and whether they
 * were valid. A malformed sequence consumes a single byte, so loops keep advancing and pick up
 * again at the next byte. The callers differ in what they do with such a byte: conversion and
 * cleanup write U+FFFD, lowering copies it, and trimming stops there.
 */
#include "common/text.h"

#include <cstdint>
#include <optional>

namespace vantrel {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Splits the code point into six-bit groups behind a lead byte that tells the length: U+20AC
// becomes E2 82 AC. Surrogates are not checked here, so callers must not pass them.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

struct Decoded {
  char32_t cp;
  std::size_t length;  // bytes consumed
  bool valid;
};

// Decodes one UTF-8 sequence at `at` (strict: no overlongs, no surrogates, max U+10FFFF).
Decoded decodeUtf8(std::string_view s, std::size_t at) {
  const auto b0 = static_cast<unsigned char>(s[at]);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t need;
  char32_t cp;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    need = 1, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    need = 2, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    need = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {kReplacement, 1, false};
  }
  // The last byte needed sits at index at + need, so a sequence cut off by the end of the text is
  // rejected before any read past it.
  if (at + need >= s.size()) return {kReplacement, 1, false};
  for (std::size_t i = 1; i <= need; ++i) {
    const auto b = static_cast<unsigned char>(s[at + i]);
    if ((b & 0xC0) != 0x80) return {kReplacement, 1, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  // The minimum for each length catches overlong forms: C0 80 decodes to 0, which is below 0x80
  // and so invalid.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {kReplacement, 1, false};
  return {cp, need + 1, true};
}

bool isUnicodeSpace(char32_t cp) {
  switch (cp) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// Simple case mapping for the scripts a file name on a camera card realistically holds.
char32_t lowerCodePoint(char32_t cp) {
  if (cp >= 'A' && cp <= 'Z') return cp + 32;
  if (cp < 0x80) return cp;
  if ((cp >= 0xC0 && cp <= 0xDE && cp != 0xD7)) return cp + 32;
  if (cp >= 0x391 && cp <= 0x3AB && cp != 0x3A2) return cp + 32;
  if (cp >= 0x410 && cp <= 0x42F) return cp + 32;
  if (cp >= 0x400 && cp <= 0x40F) return cp + 80;
  if (cp >= 0xFF21 && cp <= 0xFF3A) return cp + 32;
  if (cp >= 0x100 && cp <= 0x17F && cp != 0x130 && cp != 0x138 && cp != 0x149 && cp != 0x17F) {
    // Latin Extended-A pairs: upper case on the even (or odd, in two ranges) code point.
    const bool oddUpper = (cp >= 0x139 && cp <= 0x148) || (cp >= 0x179 && cp <= 0x17E);
    // Inside the two odd ranges U+0141 is upper case and becomes U+0142; outside them U+0101 is
    // already lower case and stays.
    if ((cp % 2 == 1) == oddUpper) return cp + 1;
    return cp;
  }
  if (cp == 0x130) return 'i';
  // The Kelvin and Angstrom signs fold to the ordinary letters k and å.
  if (cp == 0x212A) return 'k';
  if (cp == 0x212B) return 0xE5;
  return cp;
}

}  // namespace

std::string utf16ToUtf8(std::span<const char16_t> units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
        // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is U+1F600.
        const char32_t cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                            (static_cast<char32_t>(units[i + 1]) - 0xDC00);
        appendUtf8(out, cp);
        ++i;
      } else {
        // Only the unpaired unit is replaced; the next one is examined on its own in the following
        // round.
        appendUtf8(out, kReplacement);
      }
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      appendUtf8(out, kReplacement);
    } else {
      appendUtf8(out, u);
    }
  }
  return out;
}

std::u16string utf8ToUtf16(std::string_view text) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decodeUtf8(text, i);
    i += d.length;
    if (d.cp >= 0x10000) {
      const char32_t v = d.cp - 0x10000;
      out += static_cast<char16_t>(0xD800 + (v >> 10));
      out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    } else {
      // The decoder has refused encoded surrogates and returns U+FFFD for bad bytes, so this
      // single unit is never half of a pair.
      out += static_cast<char16_t>(d.cp);
    }
  }
  return out;
}

// Returns 0 for an invalid sequence, which no valid one can have. The position must lie inside the
// text, since the first byte is read unchecked.
std::size_t utf8SequenceLength(std::string_view text, std::size_t at) {
  const Decoded d = decodeUtf8(text, at);
  return d.valid ? d.length : 0;
}

std::string toValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decodeUtf8(text, i);
    if (d.valid) {
      out.append(text.substr(i, d.length));
    } else {
      appendUtf8(out, kReplacement);
    }
    i += d.length;
  }
  return out;
}

// The result is a view into the caller's text, so that text must outlive it. Text made only of
// white space gives an empty view.
std::string_view trimSpace(std::string_view text) {
  // Leading: walk forward over white-space code points.
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Decoded d = decodeUtf8(text, begin);
    if (!d.valid || !isUnicodeSpace(d.cp)) break;
    begin += d.length;
  }
  // Trailing: find the start of the last code point by stepping back over continuation bytes.
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    // At most three steps back, as a sequence has no more than four bytes; U+3000 (E3 80 80) takes
    // two.
    while (start > begin && end - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    const Decoded d = decodeUtf8(text, start);
    // The decoded sequence must end exactly at the current end. For a space followed by a stray
    // 0x80, the step back lands on the space, whose length of 1 falls short, so trimming stops.
    if (!d.valid || start + d.length != end || !isUnicodeSpace(d.cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string lowerUnicode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decodeUtf8(text, i);
    if (d.valid) {
      appendUtf8(out, lowerCodePoint(d.cp));
    } else {
      // Invalid bytes pass through unchanged, so the result is valid UTF-8 only if the input was.
      out += text[i];
    }
    i += d.length;
  }
  return out;
}

bool equalsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Empty parts are kept: "a,,b" gives three parts, a trailing separator adds an empty last one, and
// empty text gives one empty part. The parts are views into the text and must not outlive it.
std::vector<std::string_view> splitOn(std::string_view text, char separator) {
  // A plain loop: clang 14 (the fuzz build) cannot use std::views::split with this library.
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

}  // namespace vantrel
