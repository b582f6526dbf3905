#include "disk/raw_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace vantrel {

Result<std::size_t> rawReadAt(Device& disk, std::span<std::uint8_t> buffer, std::int64_t offset) {
  if (buffer.empty()) return 0;
  if (offset < 0) return fail("negative raw disk offset");
  const std::int64_t alignedStart = offset - offset % rawAlignment;
  const auto skip = static_cast<std::size_t>(offset - alignedStart);
  const std::size_t wanted = buffer.size() + skip;
  const std::size_t readLength = (wanted + rawAlignment - 1) / rawAlignment * rawAlignment;
  // A block that would end beyond the signed 64-bit range lies past the end of any disk.
  if (static_cast<std::uint64_t>(alignedStart) >
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - readLength) {
    return fail(Error::endOfFile());
  }

  Bytes block(readLength);
  const PositionalRead read = disk.readAt(block, alignedStart);
  if (read.error && !read.error->isEndOfFile()) return fail(*read.error);
  if (read.count <= skip) {
    if (read.error) return fail(Error::endOfFile());
    return fail(Error::unexpectedEndOfFile());
  }
  const std::size_t copied = std::min(buffer.size(), read.count - skip);
  std::memcpy(buffer.data(), block.data() + skip, copied);
  if (copied < buffer.size()) return fail(Error::unexpectedEndOfFile());
  return copied;
}

Status rawReadAppend(Device& disk, std::int64_t offset, std::uint64_t length, Bytes& out) {
  constexpr std::uint64_t piece = 16 << 20;
  for (std::uint64_t within = 0; within < length;) {
    const std::uint64_t n = std::min(piece, length - within);
    std::int64_t from = 0;
    if (__builtin_add_overflow(offset, static_cast<std::int64_t>(within), &from)) {
      return fail(Error::endOfFile());  // past the signed 64-bit range: past any disk
    }
    const std::size_t done = out.size();
    out.resize(done + n);
    const Result<std::size_t> read = rawReadAt(disk, std::span(out).subspan(done, n), from);
    if (!read) return std::unexpected(read.error());
    within += n;
  }
  return {};
}

}  // namespace vantrel
