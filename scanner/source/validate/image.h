#pragma once
// A decoded picture as every decoder hands it to the thumbnail maker: 8-bit RGBA with the
// colour already multiplied by alpha (so transparent areas read as dark), rows top first.
// The raster covers the image's own rectangle; where a format places the picture inside a
// larger canvas (a GIF frame), only the picture itself is kept.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantrel {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes

  std::size_t offset(int x, int y) const {
    return (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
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
