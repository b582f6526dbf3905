#include "disk/read_ahead.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "disk/raw_reader.h"

namespace vantrel {

ReadAhead::ReadAhead(Device& disk, std::size_t windowBytes)
    : disk_(disk),
      window_(std::max<std::size_t>(windowBytes, 4 * rawAlignment) / rawAlignment * rawAlignment) {}

bool ReadAhead::covers(std::int64_t offset, std::size_t length) const {
  if (start_ < 0 || offset < start_) return false;
  const auto from = static_cast<std::uint64_t>(offset - start_);
  return from <= window_.size() && length <= window_.size() - from;
}

Result<std::size_t> ReadAhead::readAt(std::span<std::uint8_t> buffer, std::int64_t offset) {
  if (!buffer.empty() && offset >= 0 && !covers(offset, buffer.size())) {
    const std::int64_t aligned = offset - offset % rawAlignment;
    // A request that would not fit a window beside its alignment gains nothing from one.
    const bool small = buffer.size() + rawAlignment <= window_.size();
    const bool failedHere = aligned >= failedStart_ && aligned < failedEnd_;
    if (small && !failedHere) {
      const Result<std::size_t> fill = rawReadAt(disk_, window_, aligned);
      if (fill && *fill == window_.size()) {
        start_ = aligned;
      } else {
        start_ = -1;
        failedStart_ = aligned;
        const auto size = static_cast<std::int64_t>(window_.size());
        failedEnd_ = aligned > std::numeric_limits<std::int64_t>::max() - size
                         ? std::numeric_limits<std::int64_t>::max()
                         : aligned + size;
      }
    }
  }
  if (buffer.empty() || offset < 0 || !covers(offset, buffer.size())) {
    return rawReadAt(disk_, buffer, offset);
  }
  std::memcpy(buffer.data(), window_.data() + (offset - start_), buffer.size());
  return buffer.size();
}

Result<std::size_t> readThrough(ReadAhead* window, Device& disk, std::span<std::uint8_t> buffer,
                                std::int64_t offset) {
  return window ? window->readAt(buffer, offset) : rawReadAt(disk, buffer, offset);
}

}  // namespace vantrel
