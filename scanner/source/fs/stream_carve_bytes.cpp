/*
 * Serves byte ranges of a possible file, cut to the sweep region's end: from the stream near the
 * file's start, by direct disk reads further on.
 */
#include "fs/stream_carve_bytes.h"

#include <algorithm>

#include "disk/raw_reader.h"
#include "validate/item.h"

namespace vantrel {

ByteView StreamCarveBytes::at(std::uint64_t offset, std::size_t length) {
  const std::uint64_t left = reach() > offset ? reach() - offset : 0;
  length = static_cast<std::size_t>(std::min<std::uint64_t>(length, left));
  if (length == 0) return {};
  const std::int64_t from = start_ + static_cast<std::int64_t>(offset);
  const std::int64_t to = from + static_cast<std::int64_t>(length);
  if (offset + length <= maxCandidateBytes) {
    // The stream may hold bytes past `to`, or fewer if the disk ended, hence the cut below.
    const ByteView held = stream_.view(from, to);
    return held.first(std::min(length, held.size()));
  }
  // The next such read overwrites the bytes returned here.
  own_.resize(length);
  const Result<std::size_t> read = rawReadAt(disk_, own_, from);
  if (!read) return {};  // a failed read is no bytes
  return ByteView(own_).first(*read);
}

std::uint64_t StreamCarveBytes::reach() const {
  return static_cast<std::uint64_t>(stream_.end() - start_);
}

}  // namespace vantrel
