#include "validate/thumbnail.h"

#include <algorithm>
#include <cstdlib>

#include "validate/jpeg_error_trap.h"

namespace vantrel {
namespace {

constexpr double kMaxWidth = 320;
constexpr double kMaxHeight = 240;
constexpr double kMaxScale = 0.5;

struct JpegEncode {
  jpeg_compress_struct info{};
  JpegErrorTrap trap;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  bool created = false;
  ~JpegEncode() {
    if (created) jpeg_destroy_compress(&info);
    std::free(buffer);  // allocated by the library's memory destination
  }
};

// Holds no C++ object with a destructor: libjpeg's errors jump back into it.
bool runEncode(JpegEncode& e, const Image& image, int quality) {
  if (setjmp(e.trap.jump) != 0) return false;
  e.created = true;
  jpeg_create_compress(&e.info);
  jpeg_mem_dest(&e.info, &e.buffer, &e.size);
  e.info.image_width = static_cast<JDIMENSION>(image.width);
  e.info.image_height = static_cast<JDIMENSION>(image.height);
  e.info.input_components = 4;
  e.info.in_color_space = JCS_EXT_RGBX;  // the fourth byte (alpha) is skipped
  jpeg_set_defaults(&e.info);
  jpeg_set_quality(&e.info, quality, TRUE);
  jpeg_start_compress(&e.info, TRUE);
  while (e.info.next_scanline < e.info.image_height) {
    // The library's interface is not const-correct; it only reads the rows.
    auto* row =
        const_cast<JSAMPLE*>(&image.rgba[image.offset(0, static_cast<int>(e.info.next_scanline))]);
    jpeg_write_scanlines(&e.info, &row, 1);
  }
  jpeg_finish_compress(&e.info);
  return true;
}

}  // namespace

ThumbnailSize thumbnailSize(int width, int height) {
  double scale = std::min(kMaxWidth / width, kMaxScale);
  scale = std::min(scale, kMaxHeight / height);
  return {std::max(1, static_cast<int>(width * scale)),
          std::max(1, static_cast<int>(height * scale))};
}

Result<Bytes> makeSmallThumbnail(const Image& image) {
  if (image.width <= 0 || image.height <= 0 || image.eighths < 1 || image.eighths > 8 ||
      image.rgba.size() != image.offset(0, image.rasterHeight())) {
    return fail("invalid image size");
  }
  const ThumbnailSize size = thumbnailSize(image.width, image.height);
  Image small;
  small.width = size.width;
  small.height = size.height;
  small.rgba.resize(small.offset(0, small.height));
  // The sample point is chosen in the picture's own coordinates; a reduced raster holds the
  // block around it at the same relative place.
  const long long rasterWidth = image.rasterWidth();
  const long long rasterHeight = image.rasterHeight();
  for (int y = 0; y < size.height; ++y) {
    const long long sy = static_cast<long long>(y) * image.height / size.height;
    const long long ry = sy * rasterHeight / image.height;
    for (int x = 0; x < size.width; ++x) {
      const long long sx = static_cast<long long>(x) * image.width / size.width;
      const long long rx = sx * rasterWidth / image.width;
      std::copy_n(&image.rgba[image.offset(static_cast<int>(rx), static_cast<int>(ry))], 4,
                  &small.rgba[small.offset(x, y)]);
    }
  }
  return encodeJPEG(small, thumbnailJpegQuality);
}

Result<Bytes> makeSmallThumbnail(const Image& image, PictureTransform transform) {
  if (transform.quarterTurns % 4 == 0 && !transform.mirrorLeftRight && !transform.mirrorTopBottom) {
    return makeSmallThumbnail(image);
  }
  if (image.width <= 0 || image.height <= 0 || image.eighths < 1 || image.eighths > 8 ||
      image.rgba.size() != image.offset(0, image.rasterHeight())) {
    return fail("invalid image size");
  }
  ThumbnailCanvas canvas(image.width, image.height, transform);
  const long long rasterWidth = image.rasterWidth();
  const long long rasterHeight = image.rasterHeight();
  canvas.forEachSampleIn(0, 0, image.width, image.height, [&](int tx, int ty, int sx, int sy) {
    const auto rx = static_cast<int>(sx * rasterWidth / image.width);
    const auto ry = static_cast<int>(sy * rasterHeight / image.height);
    const std::uint8_t* p = &image.rgba[image.offset(rx, ry)];
    canvas.set(tx, ty, p[0], p[1], p[2]);  // already multiplied by alpha
  });
  return canvas.encode();
}

ThumbnailCanvas::ThumbnailCanvas(int storedWidth, int storedHeight, PictureTransform transform) {
  const int turns = transform.quarterTurns % 4;
  sideways_ = turns % 2 == 1;
  const int width = sideways_ ? storedHeight : storedWidth;
  const int height = sideways_ ? storedWidth : storedHeight;
  const ThumbnailSize size = thumbnailSize(width, height);
  raster_.width = size.width;
  raster_.height = size.height;
  raster_.rgba.assign(raster_.offset(0, size.height), 0);
  // The picture pixel makeSmallThumbnail samples, then back through the mirroring and the turn
  // (quarter turns anticlockwise: one turn shows stored column storedWidth - 1 - y as row y).
  for (int x = 0; x < size.width; ++x) {
    int px = static_cast<int>(static_cast<long long>(x) * width / size.width);
    if (transform.mirrorLeftRight) px = width - 1 - px;
    // Picture column px is stored row px (one turn), column W-1-px (two), row H-1-px (three).
    if (turns == 2) px = storedWidth - 1 - px;
    if (turns == 3) px = storedHeight - 1 - px;
    columnSource_.push_back(px);
  }
  for (int y = 0; y < size.height; ++y) {
    int py = static_cast<int>(static_cast<long long>(y) * height / size.height);
    if (transform.mirrorTopBottom) py = height - 1 - py;
    // Picture row py is stored column W-1-py (one turn), row H-1-py (two), column py (three).
    if (turns == 1) py = storedWidth - 1 - py;
    if (turns == 2) py = storedHeight - 1 - py;
    rowSource_.push_back(py);
  }
}

void ThumbnailCanvas::set(int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                          std::uint8_t a) {
  std::uint8_t* p = &raster_.rgba[raster_.offset(x, y)];
  p[0] = premultiply(r, a);
  p[1] = premultiply(g, a);
  p[2] = premultiply(b, a);
  p[3] = a;
}

void ThumbnailCanvas::applyAlpha(const ThumbnailCanvas& alpha, bool premultiplied) {
  if (alpha.raster_.width != raster_.width || alpha.raster_.height != raster_.height) return;
  for (std::size_t p = 0; p < raster_.rgba.size(); p += 4) {
    const std::uint8_t a = alpha.raster_.rgba[p];
    for (std::size_t c = 0; c < 3; ++c) {
      if (!premultiplied) raster_.rgba[p + c] = premultiply(raster_.rgba[p + c], a);
    }
    raster_.rgba[p + 3] = a;
  }
}

Result<Bytes> ThumbnailCanvas::encode() const {
  return encodeJPEG(raster_, thumbnailJpegQuality);
}

Result<Bytes> encodeJPEG(const Image& image, int quality) {
  if (image.width <= 0 || image.height <= 0 || image.eighths != 8 ||
      image.rgba.size() != image.offset(0, image.height)) {
    return fail("invalid image size");
  }
  JpegEncode e;
  e.info.err = installJpegErrorTrap(e.trap);
  if (!runEncode(e, image, quality)) return fail(e.trap.message);
  return Bytes(e.buffer, e.buffer + e.size);
}

}  // namespace vantrel
