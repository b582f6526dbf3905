#pragma once
// The partitions a disk's tables list: the MBR's four entries, the logical partitions of an
// extended one (a chain of extended boot records), and a GPT on 512- or 4096-byte sectors.
#include <cstdint>
#include <vector>

#include "common/bytes.h"
#include "disk/device.h"

namespace vantrel {

struct partitionEntry {
  std::int64_t start = 0;    // byte offset on the disk
  std::uint64_t length = 0;  // bytes
  // Its type is one given to FAT, exFAT or NTFS volumes: a volume is expected there.
  bool forVolumes = false;
};

// Whether a 512-byte sector ends with the 55 AA an MBR, an extended boot record and a boot
// sector end with.
bool hasEndMarker(ByteView sector);

// The partitions of the MBR in `sector0` (none without its end marker), in entry order with an
// extended partition's logical ones in its place, then those of a GPT the MBR's protective
// entry announces. Extended partitions themselves are containers, not listed. The chain of
// extended boot records is followed while it stays on a disk of `diskLength` bytes and meets
// no record twice, for at most 256 records.
std::vector<partitionEntry> listedPartitions(Device& disk, ByteView sector0,
                                             std::uint64_t diskLength);

// The partitions of a GPT on sectors of `sectorSize` (512 or 4096), in entry order; empty when
// there is no usable GPT.
std::vector<partitionEntry> gptPartitions(Device& disk, std::uint64_t sectorSize);

// Their byte offsets alone.
std::vector<std::int64_t> gptPartitionStarts(Device& disk, std::uint64_t sectorSize);

}  // namespace vantrel
