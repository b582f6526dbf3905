#pragma once
// Small reads of one region of the disk (a FAT, directory clusters, MFT records) served from a
// window read in one large request, so a walk over thousands of small structures costs a few
// large sequential reads instead of one 4 KiB device read each (a USB card reader manages
// ~90 MB/s in large reads but under a thousand small ones per second).
//
// A walk that comes back to a region (each folder's cluster chain runs through the whole FAT)
// keeps several windows, the least recently used one refilled, so the region is read once.
//
// A window is filled through rawReadAt, and an answer from it is exactly what a direct
// rawReadAt would have given: only a window read in full is kept, and a request that a full
// window does not cover (the disk ends or fails nearby) is read directly, so it fails where
// and how the direct read would. Used by one thread at a time.
#include <cstdint>
#include <span>
#include <vector>

#include "common/bytes.h"
#include "common/error.h"
#include "disk/device.h"

namespace vantrel {

inline constexpr std::size_t defaultReadAheadBytes = 256 * 1024;

class ReadAhead {
 public:
  // Windows are taken only when needed: `windowCount` bounds the memory held.
  explicit ReadAhead(Device& disk, std::size_t windowBytes = defaultReadAheadBytes,
                     std::size_t windowCount = 1);
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The contract of rawReadAt.
  Result<std::size_t> readAt(std::span<std::uint8_t> buffer, std::int64_t offset);

 private:
  struct Window {
    Bytes bytes;
    std::int64_t start = -1;  // holds the disk's bytes from here; -1 while empty
    std::uint64_t lastUse = 0;
  };
  // The window holding [offset, offset + length), if any.
  Window* covering(std::int64_t offset, std::size_t length);
  Window& leastRecentlyUsed();

  Device& disk_;
  const std::size_t windowBytes_;
  std::vector<Window> windows_;  // never resized: lastUsed_ points into it
  Window* lastUsed_ = nullptr;
  std::uint64_t uses_ = 0;
  // A window starting here could not be read in full; requests in it are read directly.
  std::int64_t failedStart_ = -1;
  std::int64_t failedEnd_ = -1;
};

// rawReadAt through `window` when there is one, else straight to the disk.
Result<std::size_t> readThrough(ReadAhead* window, Device& disk, std::span<std::uint8_t> buffer,
                                std::int64_t offset);

}  // namespace vantrel
