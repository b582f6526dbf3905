/*
 * Walks the data from start marker to end marker, decodes each span as a JPEG and keeps a
 * thumbnail of the largest picture so far. Spans that fail to decode are passed over, and the walk
 * ends early once the kept picture is large enough.
 */
#include "validate/embedded_preview.h"

#include <cstring>

#include "validate/image_decoder.h"
#include "validate/item.h"
#include "validate/picture_orientation.h"
#include "validate/thumbnail.h"

namespace vantrel {
namespace {

constexpr std::uint8_t kStartMarker[] = {0xFF, 0xD8, 0xFF};
constexpr std::uint8_t kEndMarker[] = {0xFF, 0xD9};
constexpr std::uint64_t kEnoughArea = 1'920'000;  // 1600 x 1200
constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

// First offset at or after `from` where `pattern` (which starts with 0xFF) occurs.
template <std::size_t N>
std::size_t find(ByteView data, std::size_t from, const std::uint8_t (&pattern)[N]) {
  while (from + N <= data.size()) {
    // The length covers only offsets where the whole pattern still fits: 10 bytes and a pattern of
    // 3 leave 8 starts, 0 to 7.
    const void* hit = std::memchr(data.data() + from, pattern[0], data.size() - N + 1 - from);
    if (hit == nullptr) return kNotFound;
    const std::size_t at = static_cast<const std::uint8_t*>(hit) - data.data();
    if (std::memcmp(data.data() + at, pattern, N) == 0) return at;
    from = at + 1;
  }
  return kNotFound;
}

}  // namespace

std::optional<Bytes> embeddedJPEGThumbnail(ByteView data, std::uint16_t containerOrientation) {
  std::optional<Bytes> best;
  std::uint64_t bestArea = 0;
  std::size_t p = 0;
  while (p + 4 < data.size()) {
    const std::size_t s = find(data, p, kStartMarker);
    if (s == kNotFound) break;
    const std::size_t endMarker = find(data, s + 3, kEndMarker);
    // No end marker after this start means none after any later start either, so every
    // remaining candidate would be skipped the same way.
    if (endMarker == kNotFound) break;
    const std::size_t e = endMarker + sizeof kEndMarker;
    if (e - s > maxCandidateBytes) {
      // Steps over the start marker alone, because a later start inside this oversized span may
      // give a candidate short enough to decode.
      p = s + 3;
      continue;
    }
    const ByteView preview = data.subspan(s, e - s);
    Result<Image> image = decodeCommonImage(".jpg", preview, ImageDetail::thumbnail);
    if (image) {
      const std::uint64_t area = static_cast<std::uint64_t>(image->width) * image->height;
      // On equal areas the earlier preview stays. bestArea rises only once a thumbnail was made,
      // so a failure there does not shut out smaller previews.
      if (area > bestArea) {
        const std::uint16_t orientation =
            containerOrientation != 0 ? containerOrientation : jpegOrientation(preview);
        if (Result<Bytes> thumbnail =
                makeSmallThumbnail(*image, orientationTransform(orientation))) {
          best = std::move(*thumbnail);
          bestArea = area;
        }
      }
    }
    if (bestArea >= kEnoughArea) break;
    p = e;
  }
  return best;
}

}  // namespace vantrel
