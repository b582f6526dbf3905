// The JPEG, PNG and GIF decoders as the checks call them (by signature), and BMP by extension:
// the first byte picks the extension, the rest is the file. The decode for a thumbnail must
// succeed or fail exactly as the full decode does, since the verdict rests on that alone.
#include "validate/image_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view ext = data[0] % 4 == 0 ? ".bmp" : ".jpg";
  const vantrel::ByteView file(data + 1, size - 1);
  const auto image = vantrel::decodeCommonImage(ext, file);
  if (image && image->rgba.size() != image->offset(0, image->height)) __builtin_trap();
  const auto reduced = vantrel::decodeCommonImage(ext, file, vantrel::ImageDetail::thumbnail);
  // Running out of memory, or needing more than judging may use, is the one failure the
  // smaller raster may avoid.
  const bool fullOutOfMemory = !image && (image.error().text() == "image too large to decode" ||
                                          vantrel::isTooLargeToJudge(image.error()));
  if (!fullOutOfMemory && reduced.has_value() != image.has_value()) __builtin_trap();
  if (!image && !reduced && !fullOutOfMemory && image.error().text() != reduced.error().text()) {
    __builtin_trap();
  }
  if (reduced && reduced->rgba.size() != reduced->offset(0, reduced->rasterHeight())) {
    __builtin_trap();
  }
  return 0;
}
