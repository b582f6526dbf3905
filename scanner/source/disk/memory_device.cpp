/*
 * Serves positional reads by copying from bytes held in memory.
 */
#include <algorithm>
#include <cstring>

#include "disk/device.h"

namespace vantrel {

PositionalRead MemoryDevice::readAt(std::span<std::uint8_t> buffer, std::int64_t offset) {
  countRead(buffer.size());
  if (offset < 0) return {0, Error::message("negative offset")};
  const auto start = static_cast<std::uint64_t>(offset);
  // An empty read at or past the end succeeds with 0 bytes. Returning here also keeps the
  // subtraction below from wrapping.
  if (start >= data_.size()) return {0, buffer.empty() ? std::nullopt : std::optional(Error::endOfFile())};
  const std::size_t n = std::min<std::uint64_t>(buffer.size(), data_.size() - start);
  std::memcpy(buffer.data(), data_.data() + start, n);
  if (n < buffer.size()) return {n, Error::endOfFile()};
  return {n, std::nullopt};
}

}  // namespace vantrel
