#pragma once
// A FAT32 volume whose boot sector and its backup copy both cannot be read: on a volume that
// starts on a 4 KiB boundary both lie in its first 4 KiB block, which a card loses whole, and
// the card then looks unformatted although its FATs, folders and files are all there. The
// layout the lost sector described is read back from what it described:
//   - the first FAT: the first sector after the volume's start holding FAT32's first entries
//     (the media byte with FFFF0F, then an end-of-chain mark), within the first 16 MiB;
//   - the FAT size: the distance to the next sector equal to that one, the second FAT's start
//     (two FATs, as every card formatter writes them);
//   - the cluster size: the smallest one whose clusters the FAT can hold within the volume's
//     length, confirmed by a folder of the root: its "." entry names its own cluster, which lies
//     where that cluster size puts it (cameras always make DCIM);
//   - the root folder at cluster 2, where every formatter puts it.
// The result is a boot sector written from these, for the volume to be opened as any other.
#include <cstdint>
#include <optional>

#include "disk/device.h"
#include "disk/volume_locator.h"

namespace vantrel {

// The FAT32 volume of `length` bytes at `start`, its layout read from its FATs and its root
// folder, or nothing when they do not show one.
std::optional<locatedVolume> rebuildFat32Volume(Device& disk, std::int64_t start,
                                                std::uint64_t length);

}  // namespace vantrel
