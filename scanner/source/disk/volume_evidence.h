#pragma once
// What a recognised boot sector says beyond itself. Every volume keeps a copy of its boot
// sector, and a search over sectors meets the copy too: read as a volume's start it shifts
// every offset, so live files look deleted and intact ones damaged. So a boot sector is taken
// for what it is only when what it points to lies where it says.
#include <cstdint>
#include <optional>

#include "common/bytes.h"
#include "disk/device.h"

namespace vantrel {

struct locatedVolume;

// Whether a volume's structures stand where its boot sector puts them.
enum class volumeEvidence {
  refuted,     // read, and not there
  unreadable,  // neither seen nor refuted: the places could not be read
  confirmed,   // there
};

// FAT12/16/32: the first two entries of a FAT copy (the media byte, then an end-of-chain mark)
// in one of the first two copies. exFAT: the FAT's first two entries (F8 FF FF FF FF FF FF FF)
// and the allocation bitmap's entry among the root folder's first sixteen. NTFS: a "FILE"
// record at the $MFT or the $MFTMirr cluster. Each place costs one read (made once more when it
// fails); a place beyond the disk refutes.
volumeEvidence examineVolume(Device& disk, const locatedVolume& volume);

// Whether a FAT's first bytes (8 of them) hold its first two entries for `media`: the media
// byte with every higher bit of entry 0 set, then an end-of-chain mark (FAT16 and FAT32 may
// clear its top two bits: unclean unmount, I/O error). `bits` 12, 16 or 32.
bool firstFatEntriesHold(ByteView fat, int bits, std::uint8_t media);

// Where the volume starts when `copy` (its `base` the offset it was read at) is the backup of
// its boot sector: FAT32 at the sector the BPB names (offset 50), exFAT at sector 12, NTFS just
// past the sectors the volume counts (offset 40), its last sector. Nothing for FAT12/16, which
// keep no copy, or when the start would lie before the disk's.
std::optional<std::int64_t> volumeStartOfCopy(const locatedVolume& copy);

// Where the copy of `volume`'s boot sector lies by the same rules, or nothing.
std::optional<std::int64_t> offsetOfCopy(const locatedVolume& volume);

// How far past its volume's start a boot sector's copy lies, or nothing.
std::optional<std::uint64_t> copyDistance(const locatedVolume& volume);

}  // namespace vantrel
