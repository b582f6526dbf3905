#pragma once
// The phone, web and scanner picture formats (HEIC/HEIF, AVIF, WebP, TIFF), decoded completely
// and shrunk straight to a thumbnail. A picture either decodes in full, or is damaged (its bytes
// were read and are wrong), or uses something these decoders do not read (another codec inside
// the container, a TIFF compression without a decoder here): that says nothing about the data,
// and such a picture keeps the verdict of its header alone.
#include <expected>
#include <string>

#include "common/bytes.h"
#include "validate/decode_budget.h"
#include "validate/thumbnail.h"

namespace vantrel {

struct PictureError {
  std::string text;
  bool unsupported = false;  // not damage: a feature without a decoder here
  // Not damage either: decoding would need more memory than judging may use, so the picture
  // cannot be verified. `note` then says why.
  bool tooLarge = false;
  // What the user is told when it says more than the family's usual note (which picture of
  // several is damaged, why one was not decoded).
  std::string note;
};
template <class T>
using PictureResult = std::expected<T, PictureError>;

inline std::unexpected<PictureError> damaged(std::string text) {
  PictureError error;
  error.text = std::move(text);
  return std::unexpected(std::move(error));
}
inline std::unexpected<PictureError> unsupported(std::string text) {
  PictureError error;
  error.text = std::move(text);
  error.unsupported = true;
  return std::unexpected(std::move(error));
}
// The same error with the note the user is shown.
inline std::unexpected<PictureError> withNote(PictureError error, std::string note) {
  error.note = std::move(note);
  return std::unexpected(std::move(error));
}

// Decoding that would need `bytes` of memory (a picture of width x height as its header claims)
// is refused, or waits for its share of the memory budget all judging threads share.
PictureResult<DecodeBudget::Reservation> reserveDecodeMemory(std::uint64_t bytes, long long width,
                                                             long long height);

// Sides any of these pictures may have; larger claims are refused before anything is allocated.
inline constexpr long long maxPictureSide = 50000;
inline bool pictureSidesAccepted(long long width, long long height) {
  return width >= 1 && height >= 1 && width <= maxPictureSide && height <= maxPictureSide;
}

// Each gives the thumbnail (a complete JPEG file) of a picture that decoded completely.
// HEIC/HEIF and AVIF: every top-level picture, every tile, every auxiliary picture (alpha,
// depth) decoded; the thumbnail is the primary picture's, its alpha on black.
PictureResult<Bytes> heifThumbnail(ByteView data);
PictureResult<Bytes> avifThumbnail(ByteView data);  // and every frame of a sequence
PictureResult<Bytes> webpThumbnail(ByteView data);  // every frame of an animation
PictureResult<Bytes> tiffThumbnail(ByteView data);  // every page, every strip or tile
// One HEVC coded picture of width x height (a video's key frame): the parameter sets of its
// 'hvcC' payload, then the frame's length-prefixed NAL units; shown turned by `transform`.
PictureResult<Bytes> hevcFrameThumbnail(ByteView hvcC, ByteView frame, int width, int height,
                                        PictureTransform transform = {});

}  // namespace vantrel
