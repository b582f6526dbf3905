// JPEG: FF D8, then markers FF xx (any number of FF fill bytes before xx). D0-D7 and 01 stand
// alone; D9 (EOI) ends the picture; every other marker carries a big-endian u16 length that
// counts itself. After DA (start of scan) the entropy-coded data runs to the next FF that is
// followed neither by 00 (a stuffed byte) nor by a restart marker D0-D7.
#include <cstring>

#include "validate/formats/families.h"
#include "validate/formats/verdicts.h"

namespace vantrel::formats {
namespace {

using Kind = CarveEnd::Kind;

constexpr std::uint8_t markerEndOfImage = 0xD9;
constexpr std::uint8_t markerStartOfImage = 0xD8;
constexpr std::uint8_t markerStartOfScan = 0xDA;

bool isRestart(std::uint8_t marker) { return marker >= 0xD0 && marker <= 0xD7; }

CarveEnd jpegEnd(ByteView b) {
  const std::size_t n = b.size();
  std::size_t p = 2;  // after SOI
  std::uint64_t dataStart = 0;
  const auto result = [&](Kind kind, std::uint64_t length) {
    return CarveEnd{kind, length, dataStart};
  };
  while (true) {
    if (p >= n) return result(Kind::needMore, p);
    if (b[p] != 0xFF) return result(Kind::broken, p);
    while (p < n && b[p] == 0xFF) ++p;
    if (p >= n) return result(Kind::needMore, p);
    const std::uint8_t marker = b[p++];
    if (marker == markerEndOfImage) return result(Kind::complete, p);
    if (marker == 0x00 || marker == markerStartOfImage) return result(Kind::broken, p - 2);
    if (isRestart(marker) || marker == 0x01) continue;
    if (n - p < 2) return result(Kind::needMore, p);
    const std::size_t length = be16(b, p);
    if (length < 2) return result(Kind::broken, p - 2);
    if (n - p < length) return result(Kind::needMore, p);
    p += length;
    if (marker != markerStartOfScan) continue;
    if (dataStart == 0) dataStart = p;
    // Entropy-coded data up to the next real marker.
    while (true) {
      const auto* at = static_cast<const std::uint8_t*>(std::memchr(b.data() + p, 0xFF, n - p));
      if (at == nullptr || at + 1 >= b.data() + n) return result(Kind::needMore, n);
      p = static_cast<std::size_t>(at - b.data());
      const std::uint8_t next = b[p + 1];
      if (next == 0x00 || isRestart(next) || next == 0xFF) {
        p += next == 0xFF ? 1 : 2;
        continue;
      }
      break;
    }
  }
}

constexpr std::string_view extensions[] = {".jpg", ".jpeg"};

}  // namespace

const FileFormat jpegFormat{
    .name = "JPEG",
    .extensions = extensions,
    .startsHere =
        [](ByteView head) {
          return head.size() >= 3 && head[0] == 0xFF && head[1] == markerStartOfImage &&
                 head[2] == 0xFF;
        },
    .identify = [](CarveBytes&) -> std::optional<std::string_view> { return ".jpg"; },
    .measure = [](std::string_view, CarveBytes& bytes) {
      return measureReadingThrough(bytes, maxCandidateBytes, jpegEnd);
    },
    .judge = [](std::string_view ext, ByteView data) { return checkCommonImage(ext, data); },
    .judgeCarve = [](std::string_view ext,
                     ByteView data) { return checkCommonImage(ext, data, true); },
};

}  // namespace vantrel::formats
