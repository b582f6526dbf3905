#pragma once
// One pixel of a decoded Y'CbCr picture (HEVC, AV1) turned into RGB, for thumbnail sampling:
// only the sampled pixels are ever converted, never the whole picture.
#include <algorithm>
#include <cstdint>

namespace vantrel {

// Planes as the video decoders hand them: 8-bit samples in bytes, deeper ones in 16-bit words.
struct YuvPlanes {
  const std::uint8_t* plane[3] = {nullptr, nullptr, nullptr};  // Y, Cb, Cr; Cb/Cr null: grey
  int stride[3] = {0, 0, 0};                                    // bytes per row
  int bitDepth = 8;
  int chromaShiftX = 1;  // 4:2:0 and 4:2:2 halve the chroma width
  int chromaShiftY = 1;  // 4:2:0 halves the chroma height
  bool fullRange = false;
  int matrix = 6;  // matrix coefficients code of H.273: 0 identity (GBR), 1 BT.709, 9 BT.2020, else BT.601
};

struct Rgb {
  std::uint8_t r, g, b;
};

inline int yuvSample(const YuvPlanes& p, int channel, int x, int y) {
  const std::uint8_t* row = p.plane[channel] + static_cast<std::ptrdiff_t>(y) * p.stride[channel];
  if (p.bitDepth <= 8) return row[x];
  return row[2 * x] | (row[2 * x + 1] << 8);
}

inline Rgb yuvToRgb(const YuvPlanes& p, int x, int y) {
  const double scale = static_cast<double>(1 << (p.bitDepth - 8));
  const double maxValue = static_cast<double>((1 << p.bitDepth) - 1);
  const double luma = yuvSample(p, 0, x, y);
  auto toByte = [](double v) {
    return static_cast<std::uint8_t>(std::clamp(v * 255.0 + 0.5, 0.0, 255.0));
  };
  if (p.plane[1] == nullptr || p.plane[2] == nullptr) {
    const double v = p.fullRange ? luma / maxValue : (luma - 16 * scale) / (219 * scale);
    const std::uint8_t grey = toByte(v);
    return {grey, grey, grey};
  }
  const int cx = x >> p.chromaShiftX;
  const int cy = y >> p.chromaShiftY;
  const double cb = yuvSample(p, 1, cx, cy);
  const double cr = yuvSample(p, 2, cx, cy);
  if (p.matrix == 0) return {toByte(cr / maxValue), toByte(luma / maxValue), toByte(cb / maxValue)};
  double yn, cbn, crn;
  if (p.fullRange) {
    yn = luma / maxValue;
    cbn = (cb - 128 * scale) / maxValue;
    crn = (cr - 128 * scale) / maxValue;
  } else {
    yn = (luma - 16 * scale) / (219 * scale);
    cbn = (cb - 128 * scale) / (224 * scale);
    crn = (cr - 128 * scale) / (224 * scale);
  }
  double kr = 0.299, kb = 0.114;
  if (p.matrix == 1) kr = 0.2126, kb = 0.0722;
  if (p.matrix == 9 || p.matrix == 10) kr = 0.2627, kb = 0.0593;
  const double kg = 1.0 - kr - kb;
  const double r = yn + 2 * (1 - kr) * crn;
  const double b = yn + 2 * (1 - kb) * cbn;
  const double g = (yn - kr * r - kb * b) / kg;
  return {toByte(r), toByte(g), toByte(b)};
}

}  // namespace vantrel
