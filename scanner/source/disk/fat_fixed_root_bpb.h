#pragma once
// The boot sector of a FAT12 or FAT16 volume: a BPB whose root directory is a fixed region
// between the FATs and the data clusters, and whose FAT size is a 16-bit count. Which of the
// two it is follows from the number of data clusters alone (fewer than 4085: FAT12), as every
// FAT driver decides it; the type text at offset 54 is only a label.
#include <cstdint>
#include <optional>

#include "common/bytes.h"

namespace vantrel {

struct fixedRootBpb {
  std::uint64_t bytesPerSector = 0;
  std::uint64_t sectorsPerCluster = 0;
  std::uint64_t reservedSectors = 0;  // before the first FAT
  std::uint64_t fatCount = 0;
  std::uint64_t rootEntries = 0;  // 32-byte entries of the fixed root directory
  std::uint64_t sectorsPerFat = 0;
  std::uint64_t totalSectors = 0;
  std::uint64_t rootSectors = 0;      // the root region, rounded up to whole sectors
  std::uint64_t firstDataSector = 0;  // of cluster 2, from the volume's start
  std::uint32_t clusterCount = 0;     // valid clusters are 2 .. clusterCount + 1
  int fatBits = 0;                    // 12 or 16

  // "FAT12" or "FAT16".
  const char* filesystem() const { return fatBits == 12 ? "FAT12" : "FAT16"; }
};

// The most data clusters of each width; more make the volume the next wider kind.
inline constexpr std::uint32_t maxFat12Clusters = 4084;
inline constexpr std::uint32_t maxFat16Clusters = 65524;

// Decodes a FAT12/FAT16 boot sector, or nothing when it is not one whose fields fit together:
// the type text and end marker, a sector size of 512 to 4096 bytes, non-zero cluster size,
// reserved sectors, FAT count, root entries and FAT size, a volume larger than what precedes
// its data, at most 65524 clusters, and FATs with an entry for every cluster.
std::optional<fixedRootBpb> readFixedRootBpb(ByteView boot);

}  // namespace vantrel
