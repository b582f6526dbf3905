#pragma once
// Uncompressed 24- and 32-bit Windows bitmaps, read by our own code: no library decoder is
// as strict and as small for the few layouts cameras and editors write.
#include "common/bytes.h"
#include "common/error.h"
#include "validate/image.h"

namespace vantrel {

Result<Image> decodeBMP(ByteView data);

}  // namespace vantrel
