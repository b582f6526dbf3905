// Our own BMP decoder.
#include "validate/bmp_decoder.h"

// A decoded picture's buffer must end exactly where the row after its last would start.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto image = vantrel::decodeBMP(vantrel::ByteView(data, size));
  if (image && image->rgba.size() != image->offset(0, image->height)) __builtin_trap();
  return 0;
}
