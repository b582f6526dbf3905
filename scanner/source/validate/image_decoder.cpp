#include "validate/image_decoder.h"

#include <algorithm>
#include <new>

#include "validate/bmp_decoder.h"

namespace vantrel {
namespace {

bool startsWith(ByteView data, std::initializer_list<int> prefix) {
  if (data.size() < prefix.size()) return false;
  std::size_t i = 0;
  for (int b : prefix) {
    // -1 matches any byte (the GIF version digit).
    if (b >= 0 && data[i] != b) return false;
    ++i;
  }
  return true;
}

Result<Image> decodeBySignature(ByteView data, ImageDetail detail) {
  if (startsWith(data, {0xFF, 0xD8})) return decodeJPEG(data, detail);
  if (startsWith(data, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'})) return decodePNG(data);
  if (startsWith(data, {'G', 'I', 'F', '8', -1, 'a'})) return decodeGIF(data);
  return fail("image: unknown format");
}

}  // namespace

Result<Image> decodeCommonImage(std::string_view ext, ByteView data, ImageDetail detail) {
  try {
    if (ext == ".bmp") return decodeBMP(data);
    Result<Image> image = decodeBySignature(data, detail);
    if (image && !imageSidesAccepted(image->width, image->height)) {
      return fail(std::string(imageDimensionsInvalid));
    }
    return image;
  } catch (const std::bad_alloc&) {
    // A picture within the side limits can still need more memory than the machine has.
    return fail("image too large to decode");
  }
}

}  // namespace vantrel
