#include "validate/picture_orientation.h"

#include <cstring>

#include "validate/formats/families.h"

// JPEG: FF D8, then segments FF <marker> <u16 big-endian length, itself included> up to the scan
//   data (FF DA). The Exif segment is APP1 (FF E1) whose data starts "Exif\0\0" and goes on with a
//   TIFF whose offsets count from its own start.

namespace vantrel {
namespace {

// The Exif segment comes among the first few; a camera's maker segments can add a few more.
constexpr int maxSegmentsLookedAt = 32;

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
    const std::size_t length = be16(jpeg, at + 2);
    if (length < 2 || at + 2 + length > jpeg.size()) return 0;
    const ByteView data = jpeg.subspan(at + 4, length - 2);
    if (marker == 0xE1 && data.size() > 6 && std::memcmp(data.data(), "Exif\0\0", 6) == 0) {
      return formats::tiffOrientation(data.subspan(6));
    }
    at += 2 + length;
  }
  return 0;
}

}  // namespace vantrel
