/*
 * Walks a file's extents in order and appends each one's overlap with the requested range to one
 * buffer; a short result is an error, never partial data.
 */
#include "fs/file_parts.h"

#include <algorithm>

#include "disk/raw_reader.h"

namespace vantrel {

Result<Bytes> readFileParts(Device& disk, const std::vector<FileExtent>& extents,
                            std::uint64_t offset, std::uint64_t length) {
  Bytes data;
  std::uint64_t start = 0;  // file offset of the extent
  for (const FileExtent& extent : extents) {
    if (data.size() == length) break;
    const std::uint64_t at = offset + data.size();
    if (at >= start + extent.bytes) {
      start += extent.bytes;
      continue;
    }
    const std::uint64_t within = at - start;
    // With extents of 100 and 50 bytes, offset 90 and length 30 take 10 bytes from the first, then
    // 20 from the second.
    const std::uint64_t piece = std::min(length - data.size(), extent.bytes - within);
    std::int64_t diskAt = 0;
    // Checked before the signed cast; a position past the 64-bit range counts as the disk's end.
    if (within > static_cast<std::uint64_t>(INT64_MAX) ||
        __builtin_add_overflow(extent.diskOffset, static_cast<std::int64_t>(within), &diskAt)) {
      return fail(Error::unexpectedEndOfFile());
    }
    const Status read = rawReadAppend(disk, diskAt, piece, data);
    if (!read && !read.error().isEndOfFile()) return fail(read.error());
    if (!read) return fail(Error::unexpectedEndOfFile());
    start += extent.bytes;
  }
  // The extents ended before the range did; length 0 passes with empty data.
  if (data.size() != length) return fail(Error::unexpectedEndOfFile());
  return data;
}

}  // namespace vantrel
