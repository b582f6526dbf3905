// PNG through libpng, made strict: a bad checksum in any chunk (ancillary ones included, which
// libpng would otherwise drop quietly), a bad zlib checksum of the image data, extra or
// missing image data, and a file cut before its end chunk all fail.
#include <png.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "validate/image_decoder.h"

namespace vantrel {
namespace {

constexpr int kPasses = 7;  // Adam7

struct PngDecode {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ByteView data;
  std::size_t position = 0;
  std::array<Bytes, 7> passes;  // the Adam7 pass pictures of an interlaced image, RGBA
  Bytes scratch;                // one image row
  char message[200] = {};
  ~PngDecode() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

void onError(png_structp png, png_const_charp text) {
  auto* d = static_cast<PngDecode*>(png_get_error_ptr(png));
  std::snprintf(d->message, sizeof d->message, "png: %s", text);
  png_longjmp(png, 1);
}

// Warnings are about ancillary information (colour profiles, text) that the picture does not
// depend on; damage to the image data is raised as an error (see runDecode).
void onWarning(png_structp, png_const_charp) {}

void readBytes(png_structp png, png_bytep out, png_size_t length) {
  auto* d = static_cast<PngDecode*>(png_get_io_ptr(png));
  if (length > d->data.size() - d->position) png_error(png, "unexpected EOF");
  std::memcpy(out, d->data.data() + d->position, length);
  d->position += length;
}

// Holds no C++ object with a destructor: libpng's errors jump back into it.
bool runDecode(PngDecode& d, Image& image) {
  if (setjmp(png_jmpbuf(d.png)) != 0) return false;
  png_set_crc_action(d.png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
  png_set_read_fn(d.png, &d, readBytes);
  png_read_info(d.png, d.info);

  const png_uint_32 width = png_get_image_width(d.png, d.info);
  const png_uint_32 height = png_get_image_height(d.png, d.info);
  if (!imageSidesAccepted(width, height)) {
    std::snprintf(d.message, sizeof d.message, "%s", imageDimensionsInvalid.data());
    return false;
  }
  // Everything becomes 8-bit RGBA: palettes and low bit depths expanded, transparency
  // colours turned into alpha, grey copied into three channels, opaque alpha added.
  png_set_expand(d.png);
  png_set_strip_16(d.png);
  png_set_gray_to_rgb(d.png);
  png_set_add_alpha(d.png, 0xFF, PNG_FILLER_AFTER);
  const bool interlaced = png_get_interlace_type(d.png, d.info) != PNG_INTERLACE_NONE;
  png_read_update_info(d.png, d.info);
  if (png_get_rowbytes(d.png, d.info) != static_cast<png_size_t>(width) * 4) {
    std::snprintf(d.message, sizeof d.message, "png: unexpected row layout");
    return false;
  }

  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  // libpng reports a bad zlib checksum, surplus compressed data and too many image data
  // chunks as "benign" errors, which by default are only warnings when reading. For the
  // image data they are damage: make them errors while it is read, which is also when the
  // zlib stream is finished and its checksum compared.
  png_set_benign_errors(d.png, 0);
  if (!interlaced) {
    // Rows arrive in order: the raster grows with them, so a header claiming 50000x50000
    // over a few bytes of data fails after its first rows, not after a 10 GB allocation.
    for (png_uint_32 y = 0; y < height; ++y) {
      image.rgba.resize(image.offset(0, static_cast<int>(y) + 1));
      png_read_row(d.png, &image.rgba[image.offset(0, static_cast<int>(y))], nullptr);
    }
  } else {
    d.scratch.resize(static_cast<std::size_t>(width) * 4);
    // Each of the seven passes is a small picture of its own; they are kept as they arrive
    // and woven into the raster only once all of them have decoded, for the same reason.
    for (int pass = 0; pass < kPasses; ++pass) {
      const png_uint_32 columns = PNG_PASS_COLS(width, pass);
      const png_uint_32 rows = columns == 0 ? 0 : PNG_PASS_ROWS(height, pass);
      Bytes& sub = d.passes[pass];
      for (png_uint_32 y = 0; y < rows; ++y) {
        // libpng writes a whole image row's width even for a pass row.
        png_read_row(d.png, d.scratch.data(), nullptr);
        sub.insert(sub.end(), d.scratch.begin(), d.scratch.begin() + std::ptrdiff_t{columns} * 4);
      }
    }
    image.rgba.resize(image.offset(0, image.height));
    for (int pass = 0; pass < kPasses; ++pass) {
      const png_uint_32 columns = PNG_PASS_COLS(width, pass);
      const png_uint_32 rows = columns == 0 ? 0 : PNG_PASS_ROWS(height, pass);
      for (png_uint_32 y = 0; y < rows; ++y) {
        for (png_uint_32 x = 0; x < columns; ++x) {
          const std::uint8_t* from =
              &d.passes[pass][(static_cast<std::size_t>(y) * columns + x) * 4];
          std::memcpy(&image.rgba[image.offset(static_cast<int>(PNG_COL_FROM_PASS_COL(x, pass)),
                                               static_cast<int>(PNG_ROW_FROM_PASS_ROW(y, pass)))],
                      from, 4);
        }
      }
      d.passes[pass] = {};
    }
  }
  png_set_benign_errors(d.png, 1);
  // The chunks after the image data up to the end chunk: their checksums count as well.
  png_read_end(d.png, nullptr);
  return true;
}

void premultiplyAlpha(Image& image) {
  for (std::size_t at = 0; at < image.rgba.size(); at += 4) {
    const std::uint8_t alpha = image.rgba[at + 3];
    if (alpha == 255) continue;
    for (int c = 0; c < 3; ++c) image.rgba[at + c] = premultiply(image.rgba[at + c], alpha);
  }
}

}  // namespace

Result<Image> decodePNG(ByteView data) {
  PngDecode d;
  d.data = data;
  d.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &d, onError, onWarning);
  if (d.png == nullptr) return fail("png: cannot create decoder");
  d.info = png_create_info_struct(d.png);
  if (d.info == nullptr) return fail("png: cannot create decoder");
  Image image;
  if (!runDecode(d, image)) return fail(d.message);
  premultiplyAlpha(image);
  return image;
}

}  // namespace vantrel
