/*
 * Answers a small read by copying from a window in memory, first filling one when none covers the
 * request. On a miss readAt refills the window leastRecentlyUsed picks, from the block boundary at
 * or below the offset. A refill that falls short marks its stretch as failed, and uncovered
 * requests starting there go straight to rawReadAt until another failed refill moves the mark.
 */
#include "disk/read_ahead.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "disk/raw_reader.h"

namespace vantrel {

// The size is rounded down to whole blocks, at least four: 20000 bytes become 16384.
ReadAhead::ReadAhead(Device& disk, std::size_t windowBytes, std::size_t windowCount)
    : disk_(disk),
      windowBytes_(std::max<std::size_t>(windowBytes, 4 * rawAlignment) / rawAlignment * rawAlignment),
      windows_(std::max<std::size_t>(windowCount, 1)) {}

ReadAhead::Window* ReadAhead::covering(std::int64_t offset, std::size_t length) {
  const auto holds = [&](const Window& w) {
    if (w.start < 0 || offset < w.start) return false;
    const auto from = static_cast<std::uint64_t>(offset - w.start);
    // Subtracting, rather than adding `length` to `from`, keeps a huge length from wrapping
    // around.
    return from <= windowBytes_ && length <= windowBytes_ - from;
  };
  // Small reads come in runs over one window: that one first.
  if (lastUsed_ && holds(*lastUsed_)) return lastUsed_;
  for (Window& w : windows_) {
    if (holds(w)) return &w;
  }
  return nullptr;
}

// Windows never used have count 0 and go first, since readAt counts uses from 1.
ReadAhead::Window& ReadAhead::leastRecentlyUsed() {
  return *std::min_element(windows_.begin(), windows_.end(), [](const Window& a, const Window& b) {
    return a.lastUse < b.lastUse;
  });
}

Result<std::size_t> ReadAhead::readAt(std::span<std::uint8_t> buffer, std::int64_t offset) {
  if (buffer.empty() || offset < 0) return rawReadAt(disk_, buffer, offset);
  Window* window = covering(offset, buffer.size());
  if (!window) {
    const std::int64_t aligned = offset - offset % rawAlignment;
    // A request that would not fit a window beside its alignment gains nothing from one.
    const bool small = buffer.size() + rawAlignment <= windowBytes_;
    const bool failedHere = aligned >= failedStart_ && aligned < failedEnd_;
    if (small && !failedHere) {
      Window& refill = leastRecentlyUsed();
      refill.bytes.resize(windowBytes_);
      const Result<std::size_t> fill = rawReadAt(disk_, refill.bytes, aligned);
      if (fill && *fill == windowBytes_) {
        refill.start = aligned;
        window = &refill;  // covers the request: it is small
      } else {
        // The failed read may have overwritten the old bytes, so the window must stop matching.
        // Its `lastUse` stays, which makes it the next one refilled.
        refill.start = -1;
        failedStart_ = aligned;
        const auto size = static_cast<std::int64_t>(windowBytes_);
        // Near the top of the signed range the end is clamped, as the sum would overflow.
        failedEnd_ = aligned > std::numeric_limits<std::int64_t>::max() - size
                         ? std::numeric_limits<std::int64_t>::max()
                         : aligned + size;
      }
    }
  }
  if (!window) return rawReadAt(disk_, buffer, offset);
  window->lastUse = ++uses_;
  lastUsed_ = window;
  std::memcpy(buffer.data(), window->bytes.data() + (offset - window->start), buffer.size());
  return buffer.size();
}

Result<std::size_t> readThrough(ReadAhead* window, Device& disk, std::span<std::uint8_t> buffer,
                                std::int64_t offset) {
  return window ? window->readAt(buffer, offset) : rawReadAt(disk, buffer, offset);
}

}  // namespace vantrel
