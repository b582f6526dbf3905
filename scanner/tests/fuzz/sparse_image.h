#pragma once
// Fuzz inputs for whole volumes: a volume of tens of megabytes is mostly zeros, so an input
// lists only the 512-byte sectors that hold something, and reads of every other sector give
// zeros. This keeps real-tool images small enough to mutate and crafted volumes cheap.
//
// Layout of an input (little-endian):
//   0  8  the device's length in bytes (cut to maxSparseLength)
//   8  ... records of 4 + 512 bytes: the sector's index, then its bytes; a later record for
//          the same sector replaces an earlier one, a trailing partial record is ignored
#include <algorithm>
#include <cstring>
#include <map>

#include "common/bytes.h"
#include "disk/device.h"

namespace vantrel::fuzz {

inline constexpr std::size_t sparseSectorSize = 512;
inline constexpr std::uint64_t maxSparseLength = std::uint64_t{1} << 40;

class SparseDevice final : public Device {
 public:
  SparseDevice(const std::uint8_t* data, std::size_t size) {
    if (size < 8) return;
    length_ = std::min(le64(ByteView(data, size), 0), maxSparseLength);
    constexpr std::size_t record = 4 + sparseSectorSize;
    for (std::size_t at = 8; at + record <= size; at += record) {
      const std::uint64_t index = le32(ByteView(data, size), at);
      sectors_[index] = data + at + 4;
    }
  }

  std::uint64_t length() const { return length_; }

  PositionalRead readAt(std::span<std::uint8_t> buffer, std::int64_t offset) override {
    if (offset < 0) return {0, Error::message("negative offset")};
    const auto start = static_cast<std::uint64_t>(offset);
    if (buffer.empty()) return {};
    if (start >= length_) return {0, Error::endOfFile()};
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length_ - start));
    std::fill_n(buffer.begin(), count, std::uint8_t{0});
    // Only the listed sectors inside the range are copied.
    const std::uint64_t first = start / sparseSectorSize;
    const std::uint64_t last = (start + count - 1) / sparseSectorSize;
    for (auto it = sectors_.lower_bound(first); it != sectors_.end() && it->first <= last; ++it) {
      const std::uint64_t sectorStart = it->first * sparseSectorSize;
      const std::uint64_t from = std::max(sectorStart, start);
      const std::uint64_t to = std::min(sectorStart + sparseSectorSize, start + count);
      std::memcpy(buffer.data() + (from - start), it->second + (from - sectorStart), to - from);
    }
    countRead(count);
    if (count < buffer.size()) return {count, Error::endOfFile()};
    return {count, std::nullopt};
  }

 private:
  std::uint64_t length_ = 0;
  std::map<std::uint64_t, const std::uint8_t*> sectors_;
};

}  // namespace vantrel::fuzz
