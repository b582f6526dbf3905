// A file found by content: the first byte picks the family, the rest is the file and whatever
// follows it. Whatever the bytes, the kind is one of the family's, the end found never lies
// past the bytes given, and a whole picture needs nothing after its end.
#include <algorithm>
#include <cstdlib>

#include "validate/file_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantrel;
  if (size < 1) return 0;
  const auto families = fileFormats();
  const FileFormat& format = *families[data[0] % families.size()];
  const ByteView bytes(data + 1, size - 1);
  MemoryCarveBytes carve(bytes);
  const ByteView head = bytes.first(std::min(bytes.size(), formatHeadBytes));
  if (!format.startsHere(head)) return 0;
  const std::optional<std::string_view> ext = format.identify(carve);
  if (!ext) return 0;
  if (std::find(format.extensions.begin(), format.extensions.end(), *ext) ==
      format.extensions.end()) {
    std::abort();
  }
  const CarveEnd end = format.measure(*ext, carve);
  if (end.length > bytes.size()) std::abort();
  if (end.kind == CarveEnd::Kind::complete && end.dataStart > 0) {
    MemoryCarveBytes whole(bytes.first(end.length));
    const CarveEnd again = format.measure(*ext, whole);
    if (again.kind != end.kind || again.length != end.length) std::abort();
  }
  return 0;
}
