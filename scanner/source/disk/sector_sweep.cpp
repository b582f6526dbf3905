#include "disk/sector_sweep.h"

#include <algorithm>

#include "disk/raw_reader.h"

namespace vantrel {
namespace {

constexpr std::uint64_t kSector = 512;
// About a hundred reads for the volume search's 128 MiB.
constexpr std::size_t kPiece = 1 << 20;

// What lies in `buffer` from `at` on a disk that ended before the buffer's end: read block by
// block up to the end; blocks that fail are left zero. The count of bytes up to the end.
std::size_t readUpToTheEnd(Device& disk, std::span<std::uint8_t> buffer, std::int64_t at) {
  std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
  for (std::size_t done = 0; done < buffer.size(); done += rawAlignment) {
    const std::span<std::uint8_t> block =
        buffer.subspan(done, std::min<std::size_t>(rawAlignment, buffer.size() - done));
    const Result<std::size_t> read = rawReadAt(disk, block, at + static_cast<std::int64_t>(done));
    if (!read && !isReadFailure(read.error())) return done;
  }
  return buffer.size();
}

}  // namespace

sweepEnd sweepSectors(Device& disk, std::uint64_t from, std::uint64_t to, const sectorLook& look) {
  Bytes piece(kPiece);
  for (std::uint64_t at = from; to >= kSector && at <= to - kSector;) {
    std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, to - at) /
                                                  kSector * kSector);
    const std::span<std::uint8_t> bytes(piece.data(), length);
    const auto offset = static_cast<std::int64_t>(at);
    const Result<std::size_t> read = rawReadAt(disk, bytes, offset);
    if (!read) {
      if (read.error().isDeviceGone()) return sweepEnd::diskGone;
      if (isReadFailure(read.error())) {
        std::vector<UnreadablePart> lost;
        if (!readAroundFailure(disk, bytes, offset, read.error(), lost)) return sweepEnd::diskGone;
      } else {
        length = readUpToTheEnd(disk, bytes, offset) / kSector * kSector;
        to = at + length;  // the disk ends here
      }
    }
    for (std::size_t s = 0; s < length; s += kSector) {
      if (look(ByteView(piece).subspan(s, kSector), offset + static_cast<std::int64_t>(s))) {
        return sweepEnd::stopped;
      }
    }
    if (length == 0) break;
    at += length;
  }
  return sweepEnd::finished;
}

}  // namespace vantrel
