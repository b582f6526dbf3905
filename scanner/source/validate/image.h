#pragma once
// A decoded picture as every decoder hands it to the thumbnail maker: 8-bit RGBA with the
// colour already multiplied by alpha (so transparent areas read as dark), rows top first.
// The raster covers the image's own rectangle; where a format places the picture inside a
// larger canvas (a GIF frame), only the picture itself is kept.
//
// A JPEG decoded only to be judged and shrunk to a thumbnail may be held at a reduced size
// (`eighths` of 8 on each side, rounded up, as the library's scaled decoding makes it); width and
// height stay the picture's own, and pixels are addressed in raster coordinates.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantrel {

struct Image {
  int width = 0;
  int height = 0;
  int eighths = 8;                 // raster size / picture size, in eighths
  std::vector<std::uint8_t> rgba;  // rasterWidth() * rasterHeight() * 4 bytes
  // Data after the last pixel's and before the end marker (a JPEG's), which the picture did not
  // need: padding in a file, another file's data in a carve that ran on past the picture.
  std::uint64_t strayBytesBeforeEnd = 0;

  int rasterWidth() const { return scaledSide(width); }
  int rasterHeight() const { return scaledSide(height); }
  int scaledSide(int side) const {
    return static_cast<int>((static_cast<long long>(side) * eighths + 7) / 8);
  }

  std::size_t offset(int x, int y) const {
    return (static_cast<std::size_t>(y) * static_cast<std::size_t>(rasterWidth()) +
            static_cast<std::size_t>(x)) *
           4;
  }
};

// Colour channel times alpha, both 8-bit, as a 16-bit pipeline would round it.
inline std::uint8_t premultiply(std::uint8_t colour, std::uint8_t alpha) {
  const std::uint32_t c = colour * 0x101u;
  const std::uint32_t a = alpha * 0x101u;
  return static_cast<std::uint8_t>((c * a / 0xFFFFu) >> 8);
}

}  // namespace vantrel
