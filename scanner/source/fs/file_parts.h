#pragma once
// Parts of a deleted file read from the disk, for checks that look at a file's index and a few
// samples (videos) instead of the whole file. A part fails the way the file's whole-file read
// would for the same bytes: the device's own error, or "unexpected EOF" where the disk ends.
#include <cstdint>
#include <vector>

#include "common/bytes.h"
#include "common/error.h"
#include "disk/device.h"

namespace vantrel {

// Where consecutive bytes of a file lie on the disk.
struct FileExtent {
  std::int64_t diskOffset = 0;
  std::uint64_t bytes = 0;
};

// `length` bytes of the file from byte `offset`, the file being its extents in order.
Result<Bytes> readFileParts(Device& disk, const std::vector<FileExtent>& extents,
                            std::uint64_t offset, std::uint64_t length);

}  // namespace vantrel
