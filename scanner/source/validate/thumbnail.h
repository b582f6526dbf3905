#pragma once
// Thumbnails: at most 320x240, at most half the source on each side, never more than the user
// needs to recognise a photo, encoded as a low-quality JPEG.
#include <cstdint>
#include <vector>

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

// Where a picture's pixel (x, y) comes from in the decoded raster, for pictures that store a
// turn or a mirroring beside their data: quarter turns anticlockwise, then the mirroring.
struct PictureTransform {
  int quarterTurns = 0;          // 0 to 3
  bool mirrorLeftRight = false;  // applied after the turn
  bool mirrorTopBottom = false;
};

// The same, the picture shown turned or mirrored (a video frame turned by its track's matrix).
Result<Bytes> makeSmallThumbnail(const Image& image, PictureTransform transform);

// The thumbnail of a picture that is never held whole: decoders that give the picture in tiles
// or bands paint each thumbnail pixel from the very source pixel makeSmallThumbnail would sample,
// as the part holding it comes by. Width and height are the picture as shown (after the
// transform); the raster parts come in the stored orientation.
class ThumbnailCanvas {
 public:
  // storedWidth x storedHeight is the decoded raster (both sides > 0).
  ThumbnailCanvas(int storedWidth, int storedHeight, PictureTransform transform = {});

  // Calls paint(thumbnailX, thumbnailY, storedX, storedY) for every thumbnail pixel whose sample
  // lies in the stored rectangle [x0, x0 + width) x [y0, y0 + height). A turn or mirroring moves
  // whole rows and columns, so each thumbnail column samples one stored column (or, turned, one
  // stored row) and the pixels of a rectangle are found from its sides alone.
  template <class Paint>
  void forEachSampleIn(int x0, int y0, int width, int height, Paint paint) const {
    // Thumbnail columns pick the stored coordinate along columnAxis, rows along the other.
    const int columnLow = sideways_ ? y0 : x0;
    const int columnHigh = sideways_ ? y0 + height : x0 + width;
    const int rowLow = sideways_ ? x0 : y0;
    const int rowHigh = sideways_ ? x0 + width : y0 + height;
    for (int ty = 0; ty < static_cast<int>(rowSource_.size()); ++ty) {
      const int r = rowSource_[static_cast<std::size_t>(ty)];
      if (r < rowLow || r >= rowHigh) continue;
      for (int tx = 0; tx < static_cast<int>(columnSource_.size()); ++tx) {
        const int c = columnSource_[static_cast<std::size_t>(tx)];
        if (c < columnLow || c >= columnHigh) continue;
        if (sideways_) paint(tx, ty, r, c);
        else paint(tx, ty, c, r);
      }
    }
  }
  // Sets a thumbnail pixel; the colour is multiplied by alpha as every raster here holds it.
  void set(int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255);
  // Multiplies the painted colour by `alpha`'s grey (a canvas of the same picture size and
  // transform, painted from the alpha picture); `premultiplied` colour already holds it.
  void applyAlpha(const ThumbnailCanvas& alpha, bool premultiplied);
  // The JPEG file of the painted thumbnail.
  Result<Bytes> encode() const;
  ThumbnailSize size() const { return {raster_.width, raster_.height}; }

 private:
  Image raster_;
  bool sideways_ = false;         // a quarter turn: thumbnail columns pick stored rows
  std::vector<int> columnSource_;  // per thumbnail column: the stored x (sideways: y)
  std::vector<int> rowSource_;     // per thumbnail row: the stored y (sideways: x)
};

}  // namespace vantrel
