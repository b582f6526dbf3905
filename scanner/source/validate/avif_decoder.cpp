// AVIF through libavif with the dav1d AV1 decoder: the container's item index and extents are
// checked by libavif (an extent past the data is "truncated data"), every frame of a sequence is
// decoded, and the first frame is sampled straight from its planes into the thumbnail.
#include <avif/avif.h>

#include "validate/picture_decoders.h"
#include "validate/thumbnail.h"
#include "validate/yuv_colour.h"

namespace vantrel {
namespace {

// Owns the libavif decoder, so every early return in avifThumbnail releases it. Copying is deleted
// because two owners would destroy the same decoder twice.
struct AvifDecoder {
  avifDecoder* d = avifDecoderCreate();
  ~AvifDecoder() {
    if (d != nullptr) avifDecoderDestroy(d);
  }
  AvifDecoder() = default;
  AvifDecoder(const AvifDecoder&) = delete;
  AvifDecoder& operator=(const AvifDecoder&) = delete;
};

// Results that say the file uses something not decoded here rather than that it is damaged.
bool notDamage(avifResult result) {
  return result == AVIF_RESULT_NO_CODEC_AVAILABLE || result == AVIF_RESULT_NOT_IMPLEMENTED ||
         result == AVIF_RESULT_UNSUPPORTED_DEPTH;
}

PictureResult<Bytes> failure(avifResult result) {
  if (notDamage(result)) return unsupported(avifResultToString(result));
  return damaged(avifResultToString(result));
}

PictureTransform transformOf(const avifImage& image) {
  PictureTransform t;
  // The angle counts quarter turns; the mask keeps it within 0 to 3.
  if ((image.transformFlags & AVIF_TRANSFORM_IROT) != 0) t.quarterTurns = image.irot.angle & 3;
  if ((image.transformFlags & AVIF_TRANSFORM_IMIR) != 0) {
    if (image.imir.mode == 1) t.mirrorLeftRight = true;
    else t.mirrorTopBottom = true;
  }
  return t;
}

// Reads the decoder's planes in place without copying them, so it must finish before the decoder
// moves on to another frame or is destroyed.
Bytes sample(const avifImage& image) {
  YuvPlanes planes;
  planes.bitDepth = static_cast<int>(image.depth);
  planes.plane[0] = image.yuvPlanes[AVIF_CHAN_Y];
  planes.stride[0] = static_cast<int>(image.yuvRowBytes[AVIF_CHAN_Y]);
  // A monochrome picture has no chroma planes, so only the Y plane is passed on.
  if (image.yuvFormat != AVIF_PIXEL_FORMAT_YUV400) {
    for (int c : {AVIF_CHAN_U, AVIF_CHAN_V}) {
      planes.plane[c] = image.yuvPlanes[c];
      planes.stride[c] = static_cast<int>(image.yuvRowBytes[c]);
    }
    // The shifts turn a luma position into a chroma one: 4:4:4 halves neither direction, 4:2:2
    // only the horizontal, 4:2:0 both.
    planes.chromaShiftX = image.yuvFormat == AVIF_PIXEL_FORMAT_YUV444 ? 0 : 1;
    planes.chromaShiftY = image.yuvFormat == AVIF_PIXEL_FORMAT_YUV420 ? 1 : 0;
  }
  planes.fullRange = image.yuvRange == AVIF_RANGE_FULL;
  planes.matrix = static_cast<int>(image.matrixCoefficients);
  if (planes.matrix == 2) planes.matrix = 6;  // unspecified: BT.601, as decoders commonly take it
  const int maxAlpha = (1 << image.depth) - 1;
  ThumbnailCanvas canvas(static_cast<int>(image.width), static_cast<int>(image.height),
                         transformOf(image));
  canvas.forEachSampleIn(0, 0, static_cast<int>(image.width), static_cast<int>(image.height),
                         [&](int tx, int ty, int sx, int sy) {
                           const Rgb rgb = yuvToRgb(planes, sx, sy);
                           std::uint8_t alpha = 255;
                           if (image.alphaPlane != nullptr) {
                             const std::uint8_t* row =
                                 image.alphaPlane +
                                 static_cast<std::size_t>(sy) * image.alphaRowBytes;
                             // Above 8 bits a sample takes two bytes, low byte first, so column sx
                             // starts at byte 2 * sx.
                             const int a = image.depth > 8 ? (row[2 * sx] | (row[2 * sx + 1] << 8))
                                                           : row[sx];
                             // Scales to 8 bits, rounding down: at depth 10 the maximum is 1023,
                             // so 512 becomes 130560 / 1023 = 127.
                             alpha = static_cast<std::uint8_t>(a * 255 / maxAlpha);
                           }
                           canvas.set(tx, ty, rgb.r, rgb.g, rgb.b, alpha);
                         });
  Result<Bytes> jpeg = canvas.encode();
  // A failed encoding gives empty bytes, which avifThumbnail passes on as its result.
  return jpeg ? std::move(*jpeg) : Bytes{};
}

}  // namespace

PictureResult<Bytes> avifThumbnail(ByteView data) {
  AvifDecoder decoder;
  if (decoder.d == nullptr) return damaged("AVIF decoder unavailable");
  avifDecoder& d = *decoder.d;
  d.codecChoice = AVIF_CODEC_CHOICE_DAV1D;
  d.maxThreads = 1;  // the candidate workers already keep every core busy
  // Exif and XMP are not used here: orientation comes from the container's own rotation and mirror
  // properties.
  d.ignoreExif = AVIF_TRUE;
  d.ignoreXMP = AVIF_TRUE;
  d.imageDimensionLimit = static_cast<std::uint32_t>(maxPictureSide);
  // libavif reads from this memory without copying it, so `data` has to stay valid until the last
  // frame is decoded.
  avifResult result = avifDecoderSetIOMemory(&d, data.data(), data.size());
  if (result != AVIF_RESULT_OK) return failure(result);
  result = avifDecoderParse(&d);
  if (result != AVIF_RESULT_OK) return failure(result);
  // These are the sizes the container declares, checked before any frame is decoded.
  if (!pictureSidesAccepted(d.image->width, d.image->height)) {
    return damaged("picture dimensions invalid");
  }
  Bytes thumbnail;
  // Runs through the whole sequence although only frame 0 is sampled: an error in any later frame
  // discards the thumbnail and fails the picture.
  for (int frame = 0;; ++frame) {
    result = avifDecoderNextImage(&d);
    // Running out of images is the normal end only after at least one frame; on the first call it
    // falls through to the failure below.
    if (result == AVIF_RESULT_NO_IMAGES_REMAINING && frame > 0) break;
    if (result != AVIF_RESULT_OK) return failure(result);
    if (frame == 0) {
      // Checked again on the decoded frame, since sampling goes by these sizes and reads the Y
      // plane unconditionally.
      if (!pictureSidesAccepted(d.image->width, d.image->height) ||
          d.image->yuvPlanes[AVIF_CHAN_Y] == nullptr) {
        return damaged("picture dimensions invalid");
      }
      thumbnail = sample(*d.image);
    }
  }
  return thumbnail;
}

}  // namespace vantrel
