// TIFF: every page, strip and tile through libtiff read from memory. A
// picture either fails or gives a complete JPEG thumbnail; nothing it claims may make the
// decoder allocate past the fuzzer's limits or run on without end.
#include "validate/picture_decoders.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto thumbnail = vantrel::tiffThumbnail(vantrel::ByteView(data, size));
  if (thumbnail && !thumbnail->empty() && ((*thumbnail)[0] != 0xFF || (*thumbnail)[1] != 0xD8)) {
    __builtin_trap();
  }
  return 0;
}
