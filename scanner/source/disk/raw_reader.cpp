#include "disk/raw_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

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
    if (error.isDeviceGone()) {
      gone_ = error;
      return false;
    }
    if (at >= 0 && isReadFailure(error) && !withinOneBlock(at, part.size())) {
      return split(part, at);
    }
    std::fill(part.begin(), part.end(), std::uint8_t{0});
    lost_.push_back({at, at + std::ssize(part), error});
    return true;
  }

  // `span` holds blocks the disk already failed alone (`known`, in disk order): read around
  // them, each run between them in one read (a run that fails is looked into as above), the
  // known ones lost again without asking the disk.
  bool around(std::span<std::uint8_t> span, std::int64_t at,
              const std::vector<std::pair<std::int64_t, Error>>& known) {
    const std::int64_t end = at + std::ssize(span);
    std::int64_t cursor = at;
    const auto run = [&](std::int64_t to) {
      if (to <= cursor) return true;
      const std::span<std::uint8_t> part = span.subspan(static_cast<std::size_t>(cursor - at),
                                                        static_cast<std::size_t>(to - cursor));
      const Result<std::size_t> read = rawReadAt(disk_, part, cursor);
      return read || failed(part, cursor, read.error());
    };
    for (const auto& [block, error] : known) {
      const std::int64_t from = std::max(cursor, block * rawAlignment);
      const std::int64_t to = std::min(end, (block + 1) * rawAlignment);
      if (to <= from) continue;
      if (!run(from)) return false;
      std::fill(span.begin() + (from - at), span.begin() + (to - at), std::uint8_t{0});
      lost_.push_back({from, to, error});
      cursor = to;
    }
    return run(end);
  }

  // The error of a read that showed the disk gone, once one did.
  const std::optional<Error>& gone() const { return gone_; }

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
  std::optional<Error> gone_;
};

// A span of more than one block over known bad blocks read around them: the first known
// block's error, or the disk's when it went away meanwhile. Nothing when it held none. A block
// read alone that failed is known at once, and is still made once more: a read that then
// succeeds is data.
std::optional<Error> aroundKnownBadBlocks(Device& disk, std::span<std::uint8_t> span,
                                          std::int64_t at, std::vector<UnreadablePart>& lost) {
  if (at < 0 || span.empty() || withinOneBlock(at, span.size())) return std::nullopt;
  const std::vector<std::pair<std::int64_t, Error>> known =
      disk.knownBadBlocks(at, at + std::ssize(span), rawAlignment);
  if (known.empty()) return std::nullopt;
  BadBlockSearch search(disk, lost);
  if (!search.around(span, at, known)) return search.gone();
  return known.front().second;
}

// Cards and readers fail a read now and then and answer the next time: a read that failed is
// made once more before it is searched down to its bad blocks, and what it then gives is data.
Result<std::size_t> readOnceMore(Device& disk, std::span<std::uint8_t> into, std::int64_t offset,
                                 const Error& failure) {
  if (!isReadFailure(failure) || offset < 0) return fail(failure);
  return rawReadAt(disk, into, offset);
}

}  // namespace

std::optional<bool> readAroundKnownBadBlocks(Device& disk, std::span<std::uint8_t> into,
                                             std::int64_t offset,
                                             std::vector<UnreadablePart>& lost) {
  const std::optional<Error> known = aroundKnownBadBlocks(disk, into, offset, lost);
  if (!known) return std::nullopt;
  return !known->isDeviceGone();
}

bool readAroundFailure(Device& disk, std::span<std::uint8_t> into, std::int64_t offset,
                       const Error& failure, std::vector<UnreadablePart>& lost) {
  if (into.empty()) return !failure.isDeviceGone();
  if (isReadFailure(failure)) {
    if (const std::optional<Error> known = aroundKnownBadBlocks(disk, into, offset, lost)) {
      return !known->isDeviceGone();
    }
  }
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
  if (isReadFailure(failure)) {
    std::vector<UnreadablePart> lost;
    if (std::optional<Error> known = aroundKnownBadBlocks(disk, buffer, offset, lost)) {
      return fail(std::move(*known));
    }
  }
  Result<std::size_t> read = readOnceMore(disk, buffer, offset, failure);
  if (!read) locateBadBlocks(disk, buffer, offset, read.error());
  return read;
}

Result<std::size_t> rawReadLocatingBadBlocks(Device& disk, std::span<std::uint8_t> buffer,
                                             std::int64_t offset) {
  std::vector<UnreadablePart> lost;
  if (std::optional<Error> known = aroundKnownBadBlocks(disk, buffer, offset, lost)) {
    return fail(std::move(*known));
  }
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
