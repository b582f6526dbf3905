/*
 * Passes reads on to the wrapped disk and sorts the failures: a bad block is remembered by its
 * number, while a vanished device leaves an error that answers later reads before they touch the
 * disk. Data that does arrive takes blocks off the list again. One mutex guards this state and is
 * released during disk access, so a slow read does not hold up the queries.
 */
#include "disk/gone_watch.h"

#include <array>

#include "disk/raw_reader.h"

namespace vantrel {

std::optional<Error> GoneWatch::gone() const {
  std::lock_guard lock(mu_);
  return gone_;
}

std::uint64_t GoneWatch::unreadableBlocks() const {
  std::lock_guard lock(mu_);
  return badBlocks_.size();
}

std::vector<std::pair<std::int64_t, Error>> GoneWatch::knownBadBlocks(
    std::int64_t from, std::int64_t to, std::int64_t blockBytes) const {
  std::vector<std::pair<std::int64_t, Error>> known;
  // Blocks are keyed in units of rawAlignment, so a request in another block size gets an empty
  // list.
  if (blockBytes != rawAlignment || from >= to) return known;
  std::lock_guard lock(mu_);
  for (auto it = badBlocks_.lower_bound(from / rawAlignment);
       it != badBlocks_.end() && it->first * rawAlignment < to; ++it) {
    known.push_back(*it);
  }
  return known;
}

void GoneWatch::forgetReadBlocks(std::int64_t offset, std::size_t count) {
  std::lock_guard lock(mu_);
  if (badBlocks_.empty()) return;
  const std::int64_t first = (offset + rawAlignment - 1) / rawAlignment;
  const std::int64_t end = (offset + static_cast<std::int64_t>(count)) / rawAlignment;
  badBlocks_.erase(badBlocks_.lower_bound(first), badBlocks_.lower_bound(end));
}

bool GoneWatch::firstBlockReadable() {
  std::array<std::uint8_t, rawAlignment> block{};
  const PositionalRead read = disk_->readFromDisk(block, 0);
  // End of file still counts as an answer: a disk shorter than one block is present.
  return !read.error || read.error->isEndOfFile();
}

bool GoneWatch::shouldAsk(std::int64_t from, std::int64_t to) {
  // A read of the first block cannot tell about itself; a part of the bad area last asked
  // about is the one answer again: a bad block costs one look, not one per halving step.
  return from >= rawAlignment && !(from >= askedFrom_ && to <= askedTo_);
}

PositionalRead GoneWatch::readAt(std::span<std::uint8_t> buffer, std::int64_t offset) {
  if (std::optional<Error> error = gone()) return {0, std::move(*error)};
  PositionalRead read = disk_->readAt(buffer, offset);
  if (read.count > 0) forgetReadBlocks(offset, read.count);
  if (!read.error || read.error->isEndOfFile() || *read.error == Error::unexpectedEndOfFile()) {
    return read;
  }
  if (!read.error->isDeviceGone() && !showsGone(offset, buffer.size())) {
    std::lock_guard lock(mu_);
    // A longer failed read cannot tell which of its blocks is bad, so it is not recorded; a block
    // already listed keeps its first error.
    if (buffer.size() <= static_cast<std::size_t>(rawAlignment)) {
      badBlocks_.try_emplace(offset / static_cast<std::int64_t>(rawAlignment), *read.error);
    }
    return read;
  }
  Error error = Error::deviceGone(read.error->text());
  std::lock_guard lock(mu_);
  if (!gone_) gone_ = error;
  return {read.count, std::move(error)};
}

bool GoneWatch::showsGone(std::int64_t offset, std::size_t size) {
  const std::int64_t end = offset + static_cast<std::int64_t>(size);
  {
    std::lock_guard lock(mu_);
    if (!shouldAsk(offset, end)) return false;
  }
  if (!firstBlockReadable()) return true;
  std::lock_guard lock(mu_);
  // Set only once the first block has answered. After a failed read of blocks 8 to 15, failing
  // retries of 8 to 11 and 12 to 15 skip the probe.
  askedFrom_ = offset;
  askedTo_ = end;
  return false;
}

}  // namespace vantrel
