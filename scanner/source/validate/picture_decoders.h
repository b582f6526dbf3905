#pragma once
// The phone, web and scanner picture formats (HEIC/HEIF, AVIF, WebP, TIFF), decoded completely
// and shrunk straight to a thumbnail. A picture either decodes in full, or is damaged (its bytes
// were read and are wrong), or uses something these decoders do not read (another codec inside
// the container, a TIFF compression without a decoder here): that says nothing about the data,
// and such a picture keeps the verdict of its header alone.
#include <expected>
#include <string>

#include "common/bytes.h"

namespace vantrel {

struct PictureError {
  std::string text;
  bool unsupported = false;  // not damage: a feature without a decoder here
};
template <class T>
using PictureResult = std::expected<T, PictureError>;

inline std::unexpected<PictureError> damaged(std::string text) {
  return std::unexpected(PictureError{std::move(text), false});
}
inline std::unexpected<PictureError> unsupported(std::string text) {
  return std::unexpected(PictureError{std::move(text), true});
}

// Sides any of these pictures may have; larger claims are refused before anything is allocated.
inline constexpr long long maxPictureSide = 50000;
inline bool pictureSidesAccepted(long long width, long long height) {
  return width >= 1 && height >= 1 && width <= maxPictureSide && height <= maxPictureSide;
}

// Each gives the thumbnail (a complete JPEG file) of a picture that decoded completely.
PictureResult<Bytes> heifThumbnail(ByteView data);  // the primary picture, every tile
PictureResult<Bytes> avifThumbnail(ByteView data);  // and every frame of a sequence
PictureResult<Bytes> webpThumbnail(ByteView data);  // every frame of an animation
PictureResult<Bytes> tiffThumbnail(ByteView data);  // every page, every strip or tile
// One HEVC coded picture of width x height (a video's key frame): the parameter sets of its
// 'hvcC' payload, then the frame's length-prefixed NAL units.
PictureResult<Bytes> hevcFrameThumbnail(ByteView hvcC, ByteView frame, int width, int height);

}  // namespace vantrel
