#include "validate/picture_orientation.h"

#include <cstring>

// Classic TIFF header: 0 "II" (little-endian) or "MM" (big-endian), 2 u16 42, 4 u32 offset of
//   the first IFD. IFD: u16 entry count, then 12-byte entries: 0 u16 tag, 2 u16 type (3 = short),
//   4 u32 count, 8 the value when it fits in 4 bytes (a short in the first two).
// JPEG: FF D8, then segments FF <marker> <u16 big-endian length, itself included> up to the scan
//   data (FF DA). The Exif segment is APP1 (FF E1) whose data starts "Exif\0\0" and goes on with a
//   classic TIFF whose offsets count from its own start.

namespace vantrel {
namespace {

constexpr std::uint16_t orientationTag = 274;
constexpr std::uint16_t shortType = 3;
constexpr std::size_t entryBytes = 12;
// The Exif segment comes among the first few; a camera's maker segments can add a few more.
constexpr int maxSegmentsLookedAt = 32;

std::uint16_t u16(ByteView b, std::size_t at, bool little) {
  return little ? static_cast<std::uint16_t>(b[at] | b[at + 1] << 8)
                : static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

std::uint32_t u32(ByteView b, std::size_t at, bool little) {
  const std::uint32_t lo = u16(b, at + (little ? 0 : 2), little);
  const std::uint32_t hi = u16(b, at + (little ? 2 : 0), little);
  return hi << 16 | lo;
}

}  // namespace

PictureTransform orientationTransform(std::uint16_t orientation) {
  // 1 rows top to bottom, columns left to right; 2 mirrored left and right; 3 turned half round;
  // 4 mirrored top and bottom; 5 to 8 rows shown as columns: 5 mirrored along the diagonal,
  // 6 turned a quarter clockwise, 7 mirrored along the other diagonal, 8 turned a quarter
  // anticlockwise. The transform counts quarter turns anticlockwise.
  switch (orientation) {
    case 2: return {.mirrorLeftRight = true};
    case 3: return {.quarterTurns = 2};
    case 4: return {.mirrorTopBottom = true};
    case 5: return {.quarterTurns = 1, .mirrorTopBottom = true};
    case 6: return {.quarterTurns = 3};
    case 7: return {.quarterTurns = 1, .mirrorLeftRight = true};
    case 8: return {.quarterTurns = 1};
    default: return {};
  }
}

std::uint16_t tiffOrientation(ByteView tiff) {
  if (tiff.size() < 8) return 0;
  const bool little = tiff[0] == 'I' && tiff[1] == 'I';
  if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return 0;
  if (u16(tiff, 2, little) != 42) return 0;
  const std::uint64_t ifd = u32(tiff, 4, little);
  if (ifd + 2 > tiff.size()) return 0;
  const std::uint64_t count = u16(tiff, ifd, little);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t entry = ifd + 2 + i * entryBytes;
    if (entry + entryBytes > tiff.size()) return 0;
    if (u16(tiff, entry, little) != orientationTag) continue;
    if (u16(tiff, entry + 2, little) != shortType || u32(tiff, entry + 4, little) != 1) return 0;
    return u16(tiff, entry + 8, little);
  }
  return 0;
}

std::uint16_t jpegOrientation(ByteView jpeg) {
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return 0;
  std::size_t at = 2;
  for (int n = 0; n < maxSegmentsLookedAt && at + 4 <= jpeg.size(); ++n) {
    if (jpeg[at] != 0xFF) return 0;
    const std::uint8_t marker = jpeg[at + 1];
    if (marker == 0xFF) {  // fill byte before a marker
      ++at;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return 0;
    const std::size_t length = u16(jpeg, at + 2, false);
    if (length < 2 || at + 2 + length > jpeg.size()) return 0;
    const ByteView data = jpeg.subspan(at + 4, length - 2);
    if (marker == 0xE1 && data.size() > 6 && std::memcmp(data.data(), "Exif\0\0", 6) == 0) {
      return tiffOrientation(data.subspan(6));
    }
    at += 2 + length;
  }
  return 0;
}

}  // namespace vantrel
