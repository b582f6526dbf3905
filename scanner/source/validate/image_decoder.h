#pragma once
// Decoding of the common picture formats. Strictness is the point: a picture counts as
// decoded only when every byte of its image data was there and consistent, because a
// deleted photo whose clusters were partly overwritten must not pass as recoverable.
#include <string_view>

#include "common/bytes.h"
#include "common/error.h"
#include "validate/image.h"

namespace vantrel {

// Sides the general decoders accept; anything else fails before a pixel buffer is allocated.
inline constexpr int minImageSide = 8;
inline constexpr int maxImageSide = 50000;
inline bool imageSidesAccepted(long long width, long long height) {
  return width >= minImageSide && height >= minImageSide && width <= maxImageSide &&
         height <= maxImageSide;
}
inline constexpr std::string_view imageDimensionsInvalid = "image dimensions invalid";

// What a decoded picture is for. A picture that is only judged and shrunk to a thumbnail
// needs no more pixels than the thumbnail samples: a JPEG is then decoded at the smallest of
// the library's eighth-steps that still gives every thumbnail pixel its own raster pixel. The
// compressed data is read and checked in full either way, so the verdict is the same.
enum class ImageDetail { full, thumbnail };

// ".bmp" selects our BMP decoder; every other extension goes to the JPEG, PNG and GIF
// decoders, chosen by the data's own signature and never by the extension. The raster the
// header claims (and a progressive JPEG's coefficients) is reserved from the decode budget all
// judging threads share first: a claim past the whole budget fails with the note of
// isTooLargeToJudge, a picture that is not damaged but cannot be verified.
Result<Image> decodeCommonImage(std::string_view ext, ByteView data,
                                ImageDetail detail = ImageDetail::full);

bool isTooLargeToJudge(const Error& error);

// The general decoders, each failing on any damage its library can see.
Result<Image> decodeJPEG(ByteView data, ImageDetail detail = ImageDetail::full);
Result<Image> decodePNG(ByteView data);
Result<Image> decodeGIF(ByteView data);  // the first frame only

}  // namespace vantrel
