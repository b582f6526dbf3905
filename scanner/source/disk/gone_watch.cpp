#include "disk/gone_watch.h"

#include <array>

#include "disk/raw_reader.h"

namespace vantrel {

std::optional<Error> GoneWatch::gone() const {
  std::lock_guard lock(mu_);
  return gone_;
}

bool GoneWatch::firstBlockReadable() {
  std::array<std::uint8_t, rawAlignment> block{};
  const PositionalRead read = disk_->readAt(block, 0);
  return !read.error || read.error->isEndOfFile();
}

PositionalRead GoneWatch::readAt(std::span<std::uint8_t> buffer, std::int64_t offset) {
  if (std::optional<Error> error = gone()) return {0, std::move(*error)};
  PositionalRead read = disk_->readAt(buffer, offset);
  if (!read.error || read.error->isEndOfFile() || *read.error == Error::unexpectedEndOfFile()) {
    return read;
  }
  // Only a failed read of one block asks the first block: a larger failed read is read again in
  // smaller parts by whoever needs its bytes, so each bad area costs one look, not one a level.
  const bool gone = read.error->isDeviceGone() ||
                    (buffer.size() <= static_cast<std::size_t>(rawAlignment) &&
                     offset >= rawAlignment && !firstBlockReadable());
  if (gone) {
    Error error = Error::deviceGone(read.error->text());
    std::lock_guard lock(mu_);
    if (!gone_) gone_ = error;
    return {read.count, std::move(error)};
  }
  return read;
}

}  // namespace vantrel
