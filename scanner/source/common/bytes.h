#pragma once
// Byte buffers and the little-endian decoding every on-disk structure uses. Callers check
// bounds before decoding; these helpers never read past the span they are given.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vantrel {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline std::uint16_t le16(ByteView b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
inline std::uint32_t le32(ByteView b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
inline std::uint64_t le64(ByteView b, std::size_t at) {
  return static_cast<std::uint64_t>(le32(b, at)) |
         (static_cast<std::uint64_t>(le32(b, at + 4)) << 32);
}
// Unsigned little-endian number of 0 to 8 bytes.
inline std::uint64_t leN(ByteView b, std::size_t at, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v |= static_cast<std::uint64_t>(b[at + i]) << (8 * i);
  return v;
}

// Big-endian numbers, as the ISO media, PNG and JPEG structures (and TIFF files marked "MM")
// write them.
inline std::uint16_t be16(ByteView b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}
inline std::uint32_t be32(ByteView b, std::size_t at) {
  return (static_cast<std::uint32_t>(b[at]) << 24) | (static_cast<std::uint32_t>(b[at + 1]) << 16) |
         (static_cast<std::uint32_t>(b[at + 2]) << 8) | b[at + 3];
}
inline std::uint64_t be64(ByteView b, std::size_t at) {
  return (static_cast<std::uint64_t>(be32(b, at)) << 32) | be32(b, at + 4);
}

}  // namespace vantrel
