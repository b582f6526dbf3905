#pragma once
// Parts of a deleted file read where the scanner found it, for checks that look at a file's
// index and a few samples and must never hold the whole file (a video may be 4 GiB).
#include <cstddef>
#include <cstdint>
#include <functional>

#include "common/bytes.h"
#include "common/error.h"

namespace vantrel {

struct RangeReader {
  std::uint64_t size = 0;  // the recorded size
  // Exactly `length` bytes from byte `offset` of the file (the caller keeps the range inside
  // `size`), or the error the scanner's whole-file reader would give for them.
  std::function<Result<Bytes>(std::uint64_t offset, std::size_t length)> read;

  explicit operator bool() const { return static_cast<bool>(read); }
};

// Ranges of bytes already in memory; `data` must outlive the reader.
RangeReader memoryRanges(ByteView data);

}  // namespace vantrel
