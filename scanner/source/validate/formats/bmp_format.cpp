// BMP. File header, little-endian:
//   0  2  "BM"
//   2  4  file size
//   6  4  two reserved u16, 0
//   10 4  offset of the pixels
// then the DIB header, its size first:
//   14 4  DIB header size: 12 (the old core header) or 40, 52, 56, 64, 108, 124
//   core header:  18 2 width, 20 2 height, 22 2 planes (1), 24 2 bits per pixel
//   the others:   18 4 width, 22 4 height (negative: rows top down), 26 2 planes (1),
//                 28 2 bits per pixel, 30 4 compression (0: none, 3 and 6: bit fields)
// Uncompressed rows are padded to 4 bytes. The file's end is its size field.
#include <algorithm>
#include <array>
#include <cstdlib>

#include "validate/formats/families.h"
#include "validate/formats/verdicts.h"

namespace vantrel::formats {
namespace {

using Kind = CarveEnd::Kind;

constexpr std::size_t fileHeaderBytes = 14;
constexpr std::size_t headBytes = 34;  // through the compression field
constexpr std::size_t coreHeadBytes = 26;  // through the core header
constexpr std::uint32_t coreHeaderBytes = 12;
constexpr std::uint32_t smallestFile = 26;  // file and core headers, no pixels
// No camera, scanner or editor writes a BMP near the format's 4 GiB.
constexpr std::uint32_t largestFile = 1u << 30;
constexpr std::array<std::uint32_t, 7> dibHeaderSizes = {12, 40, 52, 56, 64, 108, 124};
constexpr std::array<std::uint16_t, 7> bitDepths = {1, 2, 4, 8, 16, 24, 32};
constexpr std::uint32_t compressionNone = 0;
constexpr std::uint32_t compressionBitFields = 3;
constexpr std::uint32_t compressionAlphaBitFields = 6;

struct Header {
  std::uint32_t fileSize = 0;
  std::uint32_t pixelsAt = 0;
  std::uint32_t dibSize = 0;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint16_t planes = 0;
  std::uint16_t bitDepth = 0;
  std::uint32_t compression = compressionNone;
};

std::optional<Header> headerOf(ByteView head) {
  if (head.size() < coreHeadBytes || !startsWith(head, "BM")) return std::nullopt;
  Header h{.fileSize = le32(head, 2), .pixelsAt = le32(head, 10), .dibSize = le32(head, 14)};
  if (le32(head, 6) != 0) return std::nullopt;
  if (h.dibSize == coreHeaderBytes) {
    h.width = le16(head, 18);
    h.height = le16(head, 20);
    h.planes = le16(head, 22);
    h.bitDepth = le16(head, 24);
  } else {
    if (head.size() < headBytes) return std::nullopt;
    h.width = static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(
        static_cast<std::int32_t>(le32(head, 18)))));
    h.height = static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(
        static_cast<std::int32_t>(le32(head, 22)))));
    h.planes = le16(head, 26);
    h.bitDepth = le16(head, 28);
    h.compression = le32(head, 30);
  }
  return h;
}

bool plausible(const Header& h) {
  const auto among = [](const auto& list, auto v) {
    return std::find(list.begin(), list.end(), v) != list.end();
  };
  return h.fileSize >= smallestFile && h.fileSize <= largestFile &&
         among(dibHeaderSizes, h.dibSize) && h.pixelsAt >= fileHeaderBytes + h.dibSize &&
         h.pixelsAt < h.fileSize && h.planes == 1 && among(bitDepths, h.bitDepth) &&
         h.width > 0 && h.height > 0;
}

// Whether the pixels the header describes fit between their offset and the file's end (only
// uncompressed pixels have a size known from the header).
bool pixelsFit(const Header& h) {
  if (h.compression != compressionNone && h.compression != compressionBitFields &&
      h.compression != compressionAlphaBitFields) {
    return true;
  }
  const std::uint64_t rowBytes = (h.width * h.bitDepth + 31) / 32 * 4;
  return rowBytes * h.height <= h.fileSize - h.pixelsAt;
}

bool startsHere(ByteView head) {
  const std::optional<Header> h = headerOf(head);
  return h && plausible(*h);
}

CarveEnd measure(std::string_view, CarveBytes& bytes) {
  const std::optional<Header> h = headerOf(bytes.at(0, headBytes));
  if (!h || !plausible(*h)) return {Kind::broken, 0, 0};
  if (!pixelsFit(*h)) return {Kind::broken, std::min<std::uint64_t>(h->pixelsAt, bytes.reach()), 0};
  if (h->fileSize > bytes.reach()) return {Kind::needMore, bytes.reach(), h->pixelsAt};
  return {Kind::complete, h->fileSize, h->pixelsAt};
}

constexpr std::string_view extensions[] = {".bmp"};

}  // namespace

const FileFormat bmpFormat{
    .name = "BMP",
    .extensions = extensions,
    .startsHere = startsHere,
    .identify = [](CarveBytes& bytes) -> std::optional<std::string_view> {
      if (!startsHere(bytes.at(0, headBytes))) return std::nullopt;
      return ".bmp";
    },
    .measure = measure,
    .judge = [](std::string_view ext, ByteView data) { return checkCommonImage(ext, data); },
};

}  // namespace vantrel::formats
