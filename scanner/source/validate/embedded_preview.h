#pragma once
// The preview JPEGs that cameras embed in RAW and TIFF files: the largest one that decodes
// completely becomes the thumbnail.
#include <cstdint>
#include <optional>

#include "common/bytes.h"

namespace vantrel {

// Gives the thumbnail of the largest decodable embedded JPEG, or nothing when none decodes.
// The search stops at the first kept preview of 1600x1200 pixels or more. The thumbnail is
// turned as `containerOrientation` says (the RAW's own Orientation), or, when that is 0, as the
// preview's own Exif segment says.
std::optional<Bytes> embeddedJPEGThumbnail(ByteView data, std::uint16_t containerOrientation = 0);

}  // namespace vantrel
