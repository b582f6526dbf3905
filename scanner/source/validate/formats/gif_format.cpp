// GIF: "GIF87a"/"GIF89a", the 7-byte screen descriptor (byte 4: bit 7 a global colour table of
// 3 * 2^(1 + (bits 0-2)) bytes follows), then blocks: 2C image (9 bytes, a local table like the
// global one, one byte of code size, sub-blocks), 21 extension (label, sub-blocks), 3B the
// trailer. Sub-blocks: a length byte, that many bytes, up to a 0 length.
#include <optional>

#include "validate/formats/families.h"
#include "validate/formats/verdicts.h"

namespace vantrel::formats {
namespace {

using Kind = CarveEnd::Kind;

constexpr std::uint8_t blockImage = 0x2C;
constexpr std::uint8_t blockExtension = 0x21;
constexpr std::uint8_t blockTrailer = 0x3B;

// Skips sub-blocks from `p`; the position after the 0 terminator, or nothing when the bytes end.
std::optional<std::uint64_t> skipSubBlocks(ByteView b, std::uint64_t p) {
  while (p < b.size()) {
    const std::uint8_t size = b[p];
    p += 1 + size;
    if (size == 0) return p;
  }
  return std::nullopt;
}

CarveEnd gifEnd(ByteView b) {
  constexpr std::uint64_t headerBytes = 13;
  if (b.size() < headerBytes) return {Kind::needMore, 0};
  std::uint64_t p = headerBytes;
  std::uint64_t dataStart = 0;
  const auto result = [&](Kind kind, std::uint64_t length) {
    return CarveEnd{kind, length, dataStart};
  };
  if (b[10] & 0x80) p += 3u << (1 + (b[10] & 0x07));
  while (true) {
    if (p >= b.size()) return result(Kind::needMore, p);
    const std::uint8_t block = b[p];
    if (block == blockTrailer) return result(Kind::complete, p + 1);
    if (block == blockExtension) {
      if (b.size() - p < 2) return result(Kind::needMore, p);
      const std::optional<std::uint64_t> after = skipSubBlocks(b, p + 2);
      if (!after) return result(Kind::needMore, p);
      p = *after;
    } else if (block == blockImage) {
      if (dataStart == 0) dataStart = p;
      if (b.size() - p < 11) return result(Kind::needMore, p);
      std::uint64_t q = p + 10;
      if (b[p + 9] & 0x80) q += 3u << (1 + (b[p + 9] & 0x07));
      q += 1;  // code size
      const std::optional<std::uint64_t> after = skipSubBlocks(b, q);
      if (!after) return result(Kind::needMore, p);
      p = *after;
    } else {
      return result(Kind::broken, p);
    }
  }
}

constexpr std::string_view extensions[] = {".gif"};

}  // namespace

const FileFormat gifFormat{
    .name = "GIF",
    .extensions = extensions,
    .startsHere = [](ByteView head) { return startsWith(head, "GIF87a") || startsWith(head, "GIF89a"); },
    .identify = [](CarveBytes&) -> std::optional<std::string_view> { return ".gif"; },
    .measure = [](std::string_view, CarveBytes& bytes) {
      return measureReadingThrough(bytes, maxCandidateBytes, gifEnd);
    },
    .judge = [](std::string_view ext, ByteView data) { return checkCommonImage(ext, data); },
    .judgeCarve = [](std::string_view ext,
                     ByteView data) { return checkCommonImage(ext, data, true); },
};

}  // namespace vantrel::formats
