// PNG: the 8-byte signature, then chunks: u32 BE data length, 4 letters type, data, u32 CRC.
// IEND ends it.
#include <algorithm>
#include <array>

#include "validate/formats/families.h"
#include "validate/formats/verdicts.h"

namespace vantrel::formats {
namespace {

using Kind = CarveEnd::Kind;

constexpr std::array<std::uint8_t, 8> signature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::uint64_t maxChunk = 0x7FFFFFFF;

// Walks chunk by chunk using only lengths and types; neither the signature nor any CRC is checked
// here. p stays on a chunk boundary, so needMore and broken report the end of the last whole
// chunk.
CarveEnd pngEnd(ByteView b) {
  std::uint64_t p = signature.size();
  // Zero means no IDAT seen yet, which is unambiguous because chunks start at offset 8 or later.
  std::uint64_t dataStart = 0;
  const auto result = [&](Kind kind, std::uint64_t length) {
    return CarveEnd{kind, length, dataStart};
  };
  if (b.size() < p) return result(Kind::needMore, 0);
  while (true) {
    // Cannot wrap: p never passes b.size().
    if (b.size() - p < 8) return result(Kind::needMore, p);
    const std::uint64_t length = be32(b, p);
    const ByteView type = b.subspan(p + 4, 4);
    const bool letters = std::all_of(type.begin(), type.end(), [](std::uint8_t c) {
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    });
    if (length > maxChunk || !letters) return result(Kind::broken, p);
    // The 12 covers length, type and CRC: a 13-byte IHDR at 8 ends at 33.
    const std::uint64_t chunkEnd = p + 12 + length;
    // Set before the size test, so an IDAT cut short still reports its start.
    if (dataStart == 0 && startsWith(type, "IDAT")) dataStart = p;
    if (chunkEnd > b.size()) return result(Kind::needMore, p);
    p = chunkEnd;
    // Tested after p advances, so the length includes IEND's CRC.
    if (startsWith(type, "IEND")) return result(Kind::complete, p);
  }
}

constexpr std::string_view extensions[] = {".png"};

}  // namespace

const FileFormat pngFormat{
    .name = "PNG",
    .extensions = extensions,
    .startsHere =
        [](ByteView head) {
          // std::equal reads eight bytes of head, so the size test must come first.
          return head.size() >= signature.size() &&
                 std::equal(signature.begin(), signature.end(), head.begin());
        },
    .identify = [](CarveBytes&) -> std::optional<std::string_view> { return ".png"; },
    .measure = [](std::string_view, CarveBytes& bytes) {
      return measureReadingThrough(bytes, maxCandidateBytes, pngEnd);
    },
    .judge = [](std::string_view ext, ByteView data) { return checkCommonImage(ext, data); },
    .judgeCarve = [](std::string_view ext,
                     ByteView data) { return checkCommonImage(ext, data, true); },
};

}  // namespace vantrel::formats
