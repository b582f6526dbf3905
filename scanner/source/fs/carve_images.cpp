#include "fs/carve_images.h"

#include <algorithm>
#include <array>
#include <cstring>

// JPEG: FF D8, then markers FF xx (any number of FF fill bytes before xx). D0-D7 and 01 stand
//   alone; D9 (EOI) ends the picture; every other marker carries a big-endian u16 length that
//   counts itself. After DA (start of scan) the entropy-coded data runs to the next FF that is
//   followed neither by 00 (a stuffed byte) nor by a restart marker D0-D7.
// PNG: the 8-byte signature, then chunks: u32 BE data length, 4 letters type, data, u32 CRC.
//   IEND ends it.
// GIF: "GIF87a"/"GIF89a", the 7-byte screen descriptor (byte 4: bit 7 a global colour table of
//   3 * 2^(1 + (bits 0-2)) bytes follows), then blocks: 2C image (9 bytes, a local table like
//   the global one, one byte of code size, sub-blocks), 21 extension (label, sub-blocks), 3B
//   the trailer. Sub-blocks: a length byte, that many bytes, up to a 0 length.

namespace vantrel {
namespace {

using Kind = CarveEnd::Kind;

constexpr std::array<std::uint8_t, 8> pngSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::uint64_t maxPngChunk = 0x7FFFFFFF;

std::uint32_t be32(ByteView b, std::size_t at) {
  return (static_cast<std::uint32_t>(b[at]) << 24) | (static_cast<std::uint32_t>(b[at + 1]) << 16) |
         (static_cast<std::uint32_t>(b[at + 2]) << 8) | b[at + 3];
}

bool startsWith(ByteView bytes, std::string_view text) {
  return bytes.size() >= text.size() &&
         std::equal(text.begin(), text.end(), bytes.begin(),
                    [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; });
}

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
    if (marker == 0xD9) return result(Kind::complete, p);
    if (marker == 0x00 || marker == 0xD8) return result(Kind::broken, p - 2);
    if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) continue;
    if (n - p < 2) return result(Kind::needMore, p);
    const std::size_t length = (static_cast<std::size_t>(b[p]) << 8) | b[p + 1];
    if (length < 2) return result(Kind::broken, p - 2);
    if (n - p < length) return result(Kind::needMore, p);
    p += length;
    if (marker != 0xDA) continue;
    if (dataStart == 0) dataStart = p;
    // Entropy-coded data up to the next real marker.
    while (true) {
      const std::uint8_t* at = static_cast<const std::uint8_t*>(
          std::memchr(b.data() + p, 0xFF, n - p));
      if (at == nullptr || at + 1 >= b.data() + n) return result(Kind::needMore, n);
      p = static_cast<std::size_t>(at - b.data());
      const std::uint8_t next = b[p + 1];
      if (next == 0x00 || (next >= 0xD0 && next <= 0xD7) || next == 0xFF) {
        p += next == 0xFF ? 1 : 2;
        continue;
      }
      break;
    }
  }
}

CarveEnd pngEnd(ByteView b) {
  std::uint64_t p = pngSignature.size();
  std::uint64_t dataStart = 0;
  const auto result = [&](Kind kind, std::uint64_t length) {
    return CarveEnd{kind, length, dataStart};
  };
  if (b.size() < p) return result(Kind::needMore, 0);
  while (true) {
    if (b.size() - p < 8) return result(Kind::needMore, p);
    const std::uint64_t length = be32(b, p);
    const ByteView type = b.subspan(p + 4, 4);
    const bool letters = std::all_of(type.begin(), type.end(), [](std::uint8_t c) {
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    });
    if (length > maxPngChunk || !letters) return result(Kind::broken, p);
    const std::uint64_t chunkEnd = p + 12 + length;
    if (dataStart == 0 && startsWith(type, "IDAT")) dataStart = p;
    if (chunkEnd > b.size()) return result(Kind::needMore, p);
    p = chunkEnd;
    if (startsWith(type, "IEND")) return result(Kind::complete, p);
  }
}

// Skips sub-blocks from `p`; the position after the 0 terminator, or nothing when the bytes end.
std::optional<std::uint64_t> skipSubBlocks(ByteView b, std::uint64_t p) {
  while (p < b.size()) {
    const std::uint8_t size = b[p];
    p += 1 + size;
    if (size == 0) return p;
  }
  return std::nullopt;
}

CarveEnd gifEnd(ByteView b) {
  constexpr std::uint64_t headerBytes = 13;
  if (b.size() < headerBytes) return {Kind::needMore, 0};
  std::uint64_t p = headerBytes;
  std::uint64_t dataStart = 0;
  const auto result = [&](Kind kind, std::uint64_t length) {
    return CarveEnd{kind, length, dataStart};
  };
  if (b[10] & 0x80) p += 3u << (1 + (b[10] & 0x07));
  while (true) {
    if (p >= b.size()) return result(Kind::needMore, p);
    const std::uint8_t block = b[p];
    if (block == 0x3B) return result(Kind::complete, p + 1);
    if (block == 0x21) {
      if (b.size() - p < 2) return result(Kind::needMore, p);
      const std::optional<std::uint64_t> after = skipSubBlocks(b, p + 2);
      if (!after) return result(Kind::needMore, p);
      p = *after;
    } else if (block == 0x2C) {
      if (dataStart == 0) dataStart = p;
      if (b.size() - p < 11) return result(Kind::needMore, p);
      std::uint64_t q = p + 10;
      if (b[p + 9] & 0x80) q += 3u << (1 + (b[p + 9] & 0x07));
      q += 1;  // code size
      const std::optional<std::uint64_t> after = skipSubBlocks(b, q);
      if (!after) return result(Kind::needMore, p);
      p = *after;
    } else {
      return result(Kind::broken, p);
    }
  }
}

}  // namespace

std::optional<std::string_view> carvedPictureKind(ByteView head) {
  if (head.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return "jpg";
  if (head.size() >= pngSignature.size() &&
      std::equal(pngSignature.begin(), pngSignature.end(), head.begin())) {
    return "png";
  }
  if (startsWith(head, "GIF87a") || startsWith(head, "GIF89a")) return "gif";
  return std::nullopt;
}

CarveEnd carvedPictureEnd(std::string_view ext, ByteView bytes) {
  if (ext == "jpg") return jpegEnd(bytes);
  if (ext == "png") return pngEnd(bytes);
  return gifEnd(bytes);
}

bool startsLikeAFile(ByteView head) {
  if (carvedPictureKind(head)) return true;
  using namespace std::string_view_literals;
  static constexpr std::string_view signatures[] = {
      "%PDF-"sv, "PK\x03\x04"sv, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv, "RIFF"sv, "II*\0"sv,
      "MM\0*"sv, "FUJIFILMCCD-RAW"sv, "{\\rtf"sv};
  for (std::string_view signature : signatures) {
    if (startsWith(head, signature)) return true;
  }
  // ISO base media: a box size, then "ftyp".
  return head.size() >= 8 && startsWith(head.subspan(4), "ftyp");
}

}  // namespace vantrel
