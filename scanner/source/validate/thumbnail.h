#pragma once
// Thumbnails: at most 320x240, at most half the source on each side, never more than the user
// needs to recognise a photo, encoded as a low-quality JPEG.
#include "common/bytes.h"
#include "common/error.h"
#include "validate/image.h"

namespace vantrel {

inline constexpr int thumbnailJpegQuality = 45;

struct ThumbnailSize {
  int width = 0;
  int height = 0;
  bool operator==(const ThumbnailSize&) const = default;
};

// The size a source of width x height shrinks to (both sides > 0).
ThumbnailSize thumbnailSize(int width, int height);

// Point-samples the image down and encodes it as a complete JPEG file.
Result<Bytes> makeSmallThumbnail(const Image& image);

// Encodes an RGBA raster (alpha ignored) as a baseline JPEG file.
Result<Bytes> encodeJPEG(const Image& image, int quality);

}  // namespace vantrel
