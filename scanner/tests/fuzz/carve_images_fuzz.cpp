// Where a carved JPEG, PNG or GIF ends: the first byte picks the kind, the rest is the picture.
// The end found never lies past the bytes given, and a complete picture needs nothing after its
// end.
#include <cstdlib>

#include "fs/carve_images.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantrel;
  if (size < 1) return 0;
  static constexpr std::string_view kinds[] = {"jpg", "png", "gif"};
  const std::string_view kind = kinds[data[0] % 3];
  const ByteView bytes(data + 1, size - 1);
  const CarveEnd end = carvedPictureEnd(kind, bytes);
  if (end.kind != CarveEnd::Kind::needMore && end.length > bytes.size()) std::abort();
  if (end.kind == CarveEnd::Kind::complete) {
    const CarveEnd again = carvedPictureEnd(kind, bytes.first(end.length));
    if (again.kind != end.kind || again.length != end.length) std::abort();
  }
  return 0;
}
