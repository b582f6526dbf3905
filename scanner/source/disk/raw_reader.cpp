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

bool isReadFailure(const Error& error) {
  return !error.isEndOfFile() && !error.isDeviceGone() && error != Error::unexpectedEndOfFile();
}

namespace {

bool withinOneBlock(std::int64_t from, std::size_t size) {
  return (from + static_cast<std::int64_t>(size) - 1) / rawAlignment == from / rawAlignment;
}

// The halving of readAroundFailure, over one disk, into one list.
class BadBlockSearch {
 public:
  BadBlockSearch(Device& disk, std::vector<UnreadablePart>& lost) : disk_(disk), lost_(lost) {}

  // `part` failed with `error` when read on its own: one block is lost, a larger part is
  // looked into.
  bool failed(std::span<std::uint8_t> part, std::int64_t at, const Error& error) {
    if (error.isDeviceGone()) return false;
    if (at >= 0 && isReadFailure(error) && !withinOneBlock(at, part.size())) {
      return split(part, at);
    }
    std::fill(part.begin(), part.end(), std::uint8_t{0});
    lost_.push_back({at, at + std::ssize(part), error});
    return true;
  }

 private:
  // `part` failed only as part of a larger read: read on its own, only what fails alone is
  // lost.
  bool readAlone(std::span<std::uint8_t> part, std::int64_t at) {
    if (!withinOneBlock(at, part.size())) return split(part, at);
    const Result<std::size_t> read = rawReadAt(disk_, part, at);
    return read || failed(part, at, read.error());
  }

  // `span`, more than one block, is known to fail somewhere. When its first half reads, the
  // failure lies in the second, which is split at once without reading it whole. Halves meet
  // on the disk's own block boundaries, also in a span that starts inside a block (a FAT data
  // area), so a lost part is never wider than the bad block and the last read is of that
  // block alone.
  bool split(std::span<std::uint8_t> span, std::int64_t at) {
    const std::int64_t middle =
        std::max((at + std::ssize(span) / 2) / rawAlignment * rawAlignment,
                 (at / rawAlignment + 1) * rawAlignment);
    const auto half = static_cast<std::size_t>(middle - at);
    const std::span<std::uint8_t> first = span.first(half), second = span.subspan(half);
    const Result<std::size_t> firstRead = rawReadAt(disk_, first, at);
    if (firstRead) return readAlone(second, middle);
    if (!failed(first, at, firstRead.error())) return false;
    const Result<std::size_t> secondRead = rawReadAt(disk_, second, middle);
    return secondRead || failed(second, middle, secondRead.error());
  }

  Device& disk_;
  std::vector<UnreadablePart>& lost_;
};

// Cards and readers fail a read now and then and answer the next time: a read that failed is
// made once more before it is searched down to its bad blocks, and what it then gives is data.
Result<std::size_t> readOnceMore(Device& disk, std::span<std::uint8_t> into, std::int64_t offset,
                                 const Error& failure) {
  if (!isReadFailure(failure) || offset < 0) return fail(failure);
  return rawReadAt(disk, into, offset);
}

}  // namespace

bool readAroundFailure(Device& disk, std::span<std::uint8_t> into, std::int64_t offset,
                       const Error& failure, std::vector<UnreadablePart>& lost) {
  if (into.empty()) return !failure.isDeviceGone();
  const Result<std::size_t> again = readOnceMore(disk, into, offset, failure);
  return again || BadBlockSearch(disk, lost).failed(into, offset, again.error());
}

void locateBadBlocks(Device& disk, std::span<std::uint8_t> into, std::int64_t offset,
                     const Error& failure) {
  std::vector<UnreadablePart> lost;
  (void)BadBlockSearch(disk, lost).failed(into, offset, failure);
}

Result<std::size_t> readOnceMoreOrLocateBadBlocks(Device& disk, std::span<std::uint8_t> buffer,
                                                  std::int64_t offset, const Error& failure) {
  Result<std::size_t> read = readOnceMore(disk, buffer, offset, failure);
  if (!read) locateBadBlocks(disk, buffer, offset, read.error());
  return read;
}

Result<std::size_t> rawReadLocatingBadBlocks(Device& disk, std::span<std::uint8_t> buffer,
                                             std::int64_t offset) {
  Result<std::size_t> read = rawReadAt(disk, buffer, offset);
  if (read) return read;
  return readOnceMoreOrLocateBadBlocks(disk, buffer, offset, read.error());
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
    const Result<std::size_t> read =
        rawReadLocatingBadBlocks(disk, std::span(out).subspan(done, n), from);
    if (!read) return std::unexpected(read.error());
    within += n;
  }
  return {};
}

}  // namespace vantrel
