// The JPEG, PNG and GIF decoders as the checks call them (by signature), and BMP by extension:
// the first byte picks the extension, the rest is the file.
#include "validate/image_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view ext = data[0] % 4 == 0 ? ".bmp" : ".jpg";
  const auto image = vantrel::decodeCommonImage(ext, vantrel::ByteView(data + 1, size - 1));
  if (image && image->rgba.size() != image->offset(0, image->height)) __builtin_trap();
  return 0;
}
