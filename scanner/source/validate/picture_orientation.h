#pragma once
// The Orientation a camera records beside a picture's pixels (TIFF tag 274, also inside a
// JPEG's Exif segment): the pixels stay as the sensor read them and a viewer turns them. The
// values are those of TIFF: 1 upright, 2 to 8 mirrored and turned (see orientationTransform).
#include <cstdint>

#include "common/bytes.h"
#include "validate/thumbnail.h"

namespace vantrel {

// How a picture of `orientation` is shown; upright for 1 and for values outside 1 to 8.
PictureTransform orientationTransform(std::uint16_t orientation);

// The Orientation in a JPEG's Exif segment, looked for among the segments before the scan
// data; 0 when there is none.
std::uint16_t jpegOrientation(ByteView jpeg);

}  // namespace vantrel
