#pragma once
// A look at every 512-byte sector of a stretch of the disk, as a search for boot sectors or a
// FAT's first sector needs: read 1 MiB at a time, a piece that fails read once more and
// searched down to its bad blocks as a file's data is (the sectors of those blocks read as
// zeros), and a disk that ends early looked at up to its end.
#include <cstdint>
#include <functional>

#include "common/bytes.h"
#include "disk/device.h"

namespace vantrel {

enum class sweepEnd { finished, stopped, diskGone };

// Answers whether the sweep can stop at this sector.
using sectorLook = std::function<bool(ByteView sector, std::int64_t offset)>;

// Calls `look` for every whole 512-byte sector of [from, to) in disk order until it says stop.
sweepEnd sweepSectors(Device& disk, std::uint64_t from, std::uint64_t to, const sectorLook& look);

}  // namespace vantrel
