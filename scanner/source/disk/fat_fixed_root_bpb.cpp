#include "disk/fat_fixed_root_bpb.h"

#include <cstring>
#include <string_view>

// FAT12/FAT16 boot sector, the fields read (offsets into the 512-byte sector):
//   11      u16  bytes per sector: 512, 1024, 2048 or 4096
//   13      u8   sectors per cluster
//   14      u16  reserved sectors before the first FAT
//   16      u8   number of FATs
//   17      u16  entries of the fixed root directory
//   19      u16  total sectors (0: the count at 32 holds it)
//   22      u16  sectors per FAT
//   32      u32  total sectors, when the 16-bit count is 0
//   54..61  type text "FAT12   ", "FAT16   " or "FAT     "
//   510,511 end marker 0x55 0xAA
// The root directory follows the FATs; cluster 2 follows the root directory.

namespace vantrel {
namespace {

constexpr std::uint64_t directoryEntrySize = 32;

bool typeText(ByteView boot) {
  const std::string_view text(reinterpret_cast<const char*>(boot.data()) + 54, 8);
  return text == "FAT12   " || text == "FAT16   " || text == "FAT     ";
}

bool sectorSizeOk(std::uint64_t bytes) {
  return bytes == 512 || bytes == 1024 || bytes == 2048 || bytes == 4096;
}

}  // namespace

std::optional<fixedRootBpb> readFixedRootBpb(ByteView boot) {
  if (boot.size() < 512 || boot[510] != 0x55 || boot[511] != 0xAA || !typeText(boot)) {
    return std::nullopt;
  }
  fixedRootBpb b;
  b.bytesPerSector = le16(boot, 11);
  b.sectorsPerCluster = boot[13];
  b.reservedSectors = le16(boot, 14);
  b.fatCount = boot[16];
  b.rootEntries = le16(boot, 17);
  b.totalSectors = le16(boot, 19);
  if (b.totalSectors == 0) b.totalSectors = le32(boot, 32);
  b.sectorsPerFat = le16(boot, 22);
  if (!sectorSizeOk(b.bytesPerSector) || b.sectorsPerCluster == 0 || b.reservedSectors == 0 ||
      b.fatCount == 0 || b.rootEntries == 0 || b.sectorsPerFat == 0) {
    return std::nullopt;
  }
  // Each term is at most 16 bits times 8 bits: no overflow in 64 bits.
  b.rootSectors = (b.rootEntries * directoryEntrySize + b.bytesPerSector - 1) / b.bytesPerSector;
  b.firstDataSector = b.reservedSectors + b.fatCount * b.sectorsPerFat + b.rootSectors;
  if (b.totalSectors <= b.firstDataSector) return std::nullopt;
  const std::uint64_t clusters = (b.totalSectors - b.firstDataSector) / b.sectorsPerCluster;
  if (clusters == 0 || clusters > maxFat16Clusters) return std::nullopt;
  b.clusterCount = static_cast<std::uint32_t>(clusters);
  b.fatBits = clusters <= maxFat12Clusters ? 12 : 16;
  // Entries 0 and 1 are reserved; every data cluster needs its own.
  const std::uint64_t fatEntries = b.sectorsPerFat * b.bytesPerSector * 8 / b.fatBits;
  if (fatEntries < clusters + 2) return std::nullopt;
  return b;
}

}  // namespace vantrel
