// Layout read here (all numbers little-endian):
//   file header      0  2  "BM"
//                   10  4  offset of the pixel data from the start of the file
//   info header     14  4  size of the information header (40 or more)
//                   18  4  width, signed, > 0
//                   22  4  height, signed, != 0; negative means rows are stored top-down
//                   26  2  planes, 1
//                   28  2  bits per pixel, 24 or 32
//                   30  4  compression, 0 (none)
// Pixel rows: width * bits / 8 bytes rounded up to a multiple of 4; each pixel is blue, green,
// red and, for 32 bits, a fourth byte used as alpha (0 there means opaque).
#include "validate/bmp_decoder.h"

#include <cstdlib>

namespace vantrel {
namespace {

constexpr std::size_t kHeadersSize = 54;
constexpr std::uint32_t kMinInfoHeaderSize = 40;
constexpr std::int64_t kMaxSide = 50000;

std::int32_t le32signed(ByteView b, std::size_t at) {
  return static_cast<std::int32_t>(le32(b, at));
}

}  // namespace

Result<Image> decodeBMP(ByteView data) {
  if (data.size() < kHeadersSize || data[0] != 'B' || data[1] != 'M') {
    return fail("invalid BMP header");
  }
  if (le32(data, 14) < kMinInfoHeaderSize) return fail("unsupported BMP DIB");

  const std::int64_t width = le32signed(data, 18);
  const std::int64_t height = le32signed(data, 22);
  const std::uint16_t planes = le16(data, 26);
  const std::uint16_t bitsPerPixel = le16(data, 28);
  const std::uint32_t compression = le32(data, 30);
  if (width <= 0 || height == 0 || planes != 1 || compression != 0 ||
      (bitsPerPixel != 24 && bitsPerPixel != 32)) {
    return fail("unsupported BMP format");
  }
  const std::int64_t rows = std::llabs(height);
  if (width > kMaxSide || rows > kMaxSide) return fail("BMP dimensions invalid");

  // Both sides are at most 50000, so none of these products overflows 64 bits.
  const std::uint64_t bytesPerPixel = bitsPerPixel / 8;
  const std::uint64_t rowLength = (static_cast<std::uint64_t>(width) * bytesPerPixel + 3) / 4 * 4;
  const std::uint64_t pixelOffset = le32(data, 10);
  if (data.size() < pixelOffset + static_cast<std::uint64_t>(rows) * rowLength) {
    return fail("BMP data truncated");
  }

  Image image;
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(rows);
  image.rgba.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(rows) * 4);
  const bool topDown = height < 0;
  for (int y = 0; y < image.height; ++y) {
    const std::uint64_t fileRow = topDown ? y : rows - 1 - y;
    const std::size_t rowStart = pixelOffset + fileRow * rowLength;
    std::uint8_t* out = &image.rgba[image.offset(0, y)];
    for (int x = 0; x < image.width; ++x) {
      const std::size_t at = rowStart + static_cast<std::size_t>(x) * bytesPerPixel;
      const std::uint8_t alpha = bitsPerPixel == 32 ? data[at + 3] : 0;
      out[0] = data[at + 2];
      out[1] = data[at + 1];
      out[2] = data[at];
      out[3] = alpha == 0 ? 255 : alpha;
      out += 4;
    }
  }
  return image;
}

}  // namespace vantrel
