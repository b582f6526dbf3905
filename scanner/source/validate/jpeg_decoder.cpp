// JPEG through libjpeg-turbo, with every warning about missing or corrupt data treated as a
// failure (jpeg_warnings.cpp decides each warning).
#include <cstring>

#include "validate/image_decoder.h"
#include "validate/jpeg_error_trap.h"
#include "validate/thumbnail.h"

namespace vantrel {
namespace {

struct JpegDecode {
  jpeg_decompress_struct info{};
  JpegErrorTrap trap;
  bool created = false;
  ~JpegDecode() {
    if (created) jpeg_destroy_decompress(&info);
  }
};

bool isCmyk(J_COLOR_SPACE space) {
  return space == JCS_CMYK || space == JCS_YCCK;
}

// The fewest eighths of each side that leave a raster at least as large as the picture's
// thumbnail. A thumbnail is at most half the picture, so four eighths always do.
int thumbnailEighths(int width, int height) {
  const ThumbnailSize thumbnail = thumbnailSize(width, height);
  Image probe;
  probe.width = width;
  probe.height = height;
  for (probe.eighths = 1; probe.eighths < 8; ++probe.eighths) {
    if (probe.rasterWidth() >= thumbnail.width && probe.rasterHeight() >= thumbnail.height) break;
  }
  return probe.eighths;
}

// Holds no C++ object with a destructor: the error trap jumps back into it.
bool runDecode(JpegDecode& d, ByteView data, ImageDetail detail, Image& image) {
  if (setjmp(d.trap.jump) != 0) return false;
  d.created = true;  // destroying a half-made object is safe, leaking it is not
  jpeg_create_decompress(&d.info);
  jpeg_mem_src(&d.info, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&d.info, TRUE);
  if (!imageSidesAccepted(d.info.image_width, d.info.image_height)) {
    std::snprintf(d.trap.message, sizeof d.trap.message, "%s", imageDimensionsInvalid.data());
    return false;
  }
  // CMYK cannot be converted by the library; it is written as four bytes per pixel and
  // turned into RGB below.
  d.info.out_color_space = isCmyk(d.info.jpeg_color_space) ? JCS_CMYK : JCS_EXT_RGBA;
  image.width = static_cast<int>(d.info.image_width);
  image.height = static_cast<int>(d.info.image_height);
  if (detail == ImageDetail::thumbnail) {
    // Only the inverse transform and colour conversion shrink; every entropy-coded byte is
    // still decoded, and the same warnings still fail.
    image.eighths = thumbnailEighths(image.width, image.height);
    d.info.scale_num = static_cast<unsigned>(image.eighths);
    d.info.scale_denom = 8;
  }
  jpeg_start_decompress(&d.info);
  if (static_cast<int>(d.info.output_width) != image.rasterWidth() ||
      static_cast<int>(d.info.output_height) != image.rasterHeight()) {
    std::snprintf(d.trap.message, sizeof d.trap.message, "unexpected JPEG output size");
    return false;
  }
  // The raster grows with the rows decoded: a header may claim 50000x50000 over a few bytes
  // of data, which then fails after its first rows instead of after a 10 GB allocation.
  while (d.info.output_scanline < d.info.output_height) {
    const int y = static_cast<int>(d.info.output_scanline);
    image.rgba.resize(image.offset(0, y + 1));
    JSAMPROW row = &image.rgba[image.offset(0, y)];
    jpeg_read_scanlines(&d.info, &row, 1);
  }
  // Reads on to the end marker, so a file cut after its last scan line still fails.
  jpeg_finish_decompress(&d.info);
  return true;
}

// Files with CMYK data store it inverted (0 is full ink), as the Adobe marker convention has it.
void cmykToRgb(Image& image) {
  for (std::size_t at = 0; at < image.rgba.size(); at += 4) {
    const unsigned k = image.rgba[at + 3];
    for (int c = 0; c < 3; ++c) {
      image.rgba[at + c] = static_cast<std::uint8_t>(image.rgba[at + c] * k / 255);
    }
    image.rgba[at + 3] = 255;
  }
}

}  // namespace

Result<Image> decodeJPEG(ByteView data, ImageDetail detail) {
  JpegDecode d;
  d.info.err = installJpegErrorTrap(d.trap);
  d.trap.warningsFail = true;
  Image image;
  if (!runDecode(d, data, detail, image)) return fail(d.trap.message);
  if (isCmyk(d.info.jpeg_color_space)) cmykToRgb(image);
  image.strayBytesBeforeEnd = d.trap.strayBytesBeforeEnd;
  return image;
}

}  // namespace vantrel
