// The search for preview JPEGs embedded in RAW and TIFF files.
#include "validate/embedded_preview.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)vantrel::embeddedJPEGThumbnail(vantrel::ByteView(data, size));
  return 0;
}
