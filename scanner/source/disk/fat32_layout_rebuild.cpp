#include "disk/fat32_layout_rebuild.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>

#include "disk/raw_reader.h"
#include "disk/sector_sweep.h"
#include "disk/volume_evidence.h"

// The boot sector written (offsets into its 512 bytes): 0 jump EB 58 90, 3 OEM name, 11 u16
// bytes per sector, 13 u8 sectors per cluster, 14 u16 reserved sectors, 16 u8 FATs, 21 u8 media,
// 28 u32 hidden sectors, 32 u32 total sectors, 36 u32 FAT size, 44 u32 root cluster, 48 u16
// FSInfo sector, 50 u16 backup boot sector, 66 u8 0x29, 71 label, 82 "FAT32   ", 510 55 AA.
// A folder entry: 0 name (11 bytes), 11 attributes (0x10 folder, 0x0F long-name part), 20 u16
// the first cluster's high half, 26 u16 its low half.

namespace vantrel {
namespace {

constexpr std::int64_t kSector = 512;
// Where the first FAT may start: formatters that align the data area put it a few MiB in.
constexpr std::int64_t kFirstFatWithin = 16 << 20;
// How far the second FAT may lie after the first: the FAT of a 256 GiB card of 32 KiB
// clusters, or of a 32 GiB card of 4 KiB clusters.
constexpr std::int64_t kSecondFatWithin = 64 << 20;
constexpr std::uint32_t kMinFat32Clusters = 65525;
constexpr std::uint32_t kRootCluster = 2;

// FAT32's first two entries, and the root folder's entry in use. exFAT's FAT, F8FFFFFF
// FFFFFFFF, sets the top bits FAT32 leaves clear.
bool startsAFat(ByteView sector) {
  const std::uint8_t media = sector[0];
  return (media == 0xF0 || media >= 0xF8) && firstFatEntriesHold(sector, 32, media) &&
         (le32(sector, 0) >> 28) == 0 && (le32(sector, 4) >> 28) == 0 && le32(sector, 8) != 0;
}

// The offset of the first 512-byte sector of [from, to) that `wanted` accepts, or nothing.
std::optional<std::int64_t> findSector(Device& disk, std::int64_t from, std::int64_t to,
                                       const std::function<bool(ByteView)>& wanted) {
  std::optional<std::int64_t> found;
  (void)sweepSectors(disk, static_cast<std::uint64_t>(from), static_cast<std::uint64_t>(to),
                     [&](ByteView sector, std::int64_t at) {
                       if (wanted(sector)) found = at;
                       return found.has_value();
                     });
  return found;
}

std::optional<Bytes> readSector(Device& disk, std::int64_t at) {
  Bytes sector(kSector);
  if (!rawReadLocatingBadBlocks(disk, sector, at)) return std::nullopt;
  return sector;
}

std::uint32_t firstCluster(ByteView entry) {
  return static_cast<std::uint32_t>(le16(entry, 20)) << 16 | le16(entry, 26);
}

// The first clusters of the folders the root's first sector names ("." and ".." aside).
std::vector<std::uint32_t> rootFolders(ByteView root) {
  std::vector<std::uint32_t> folders;
  for (std::size_t at = 0; at + 32 <= root.size(); at += 32) {
    const ByteView entry = root.subspan(at, 32);
    if (entry[0] == 0x00) break;
    const std::uint8_t attributes = entry[11];
    if (entry[0] == 0xE5 || entry[0] == '.' || attributes == 0x0F || !(attributes & 0x10)) continue;
    if (firstCluster(entry) >= kRootCluster) folders.push_back(firstCluster(entry));
  }
  return folders;
}

// Whether the folder of cluster `cluster` begins with its "." entry, naming that cluster, where
// clusters of `sectorsPerCluster` put it.
bool folderWhereItBelongs(Device& disk, std::int64_t dataStart, std::uint32_t sectorsPerCluster,
                          std::uint32_t cluster) {
  const std::int64_t at = dataStart + static_cast<std::int64_t>(cluster - kRootCluster) *
                                          sectorsPerCluster * kSector;
  const std::optional<Bytes> sector = readSector(disk, at);
  return sector && std::memcmp(sector->data(), ".          ", 11) == 0 && ((*sector)[11] & 0x10) &&
         firstCluster(*sector) == cluster;
}

void put16(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
  put16(b, at, v);
  put16(b, at + 2, v >> 16);
}

struct Layout {
  std::uint32_t reservedSectors, fatSectors, sectorsPerCluster, totalSectors;
  std::uint8_t media;
};

std::array<std::uint8_t, bootSectorSize> bootSectorOf(const Layout& layout, std::int64_t start) {
  std::array<std::uint8_t, bootSectorSize> boot{};
  const std::uint8_t jump[] = {0xEB, 0x58, 0x90};
  std::copy(std::begin(jump), std::end(jump), boot.begin());
  std::memcpy(boot.data() + 3, "REBUILT ", 8);
  put16(boot, 11, kSector);
  boot[13] = static_cast<std::uint8_t>(layout.sectorsPerCluster);
  put16(boot, 14, layout.reservedSectors);
  boot[16] = 2;
  boot[21] = layout.media;
  put32(boot, 28, static_cast<std::uint32_t>(start / kSector));
  put32(boot, 32, layout.totalSectors);
  put32(boot, 36, layout.fatSectors);
  put32(boot, 44, kRootCluster);
  put16(boot, 48, 1);
  put16(boot, 50, 6);
  boot[66] = 0x29;
  std::memcpy(boot.data() + 71, "NO NAME    FAT32   ", 19);
  boot[510] = 0x55;
  boot[511] = 0xAA;
  return boot;
}

}  // namespace

std::optional<locatedVolume> rebuildFat32Volume(Device& disk, std::int64_t start,
                                                std::uint64_t length) {
  if (start < 0 || length / kSector > UINT32_MAX) return std::nullopt;
  const auto end = start + static_cast<std::int64_t>(length / kSector * kSector);
  const std::optional<std::int64_t> firstFat =
      findSector(disk, start + kSector, std::min(end, start + kFirstFatWithin), startsAFat);
  if (!firstFat) return std::nullopt;
  const std::optional<Bytes> fatStart = readSector(disk, *firstFat);
  if (!fatStart) return std::nullopt;
  const std::optional<std::int64_t> secondFat = findSector(
      disk, *firstFat + kSector, std::min(end, *firstFat + kSecondFatWithin), [&](ByteView s) {
        return std::equal(s.begin(), s.end(), fatStart->begin());
      });
  if (!secondFat) return std::nullopt;

  Layout layout{};
  layout.reservedSectors = static_cast<std::uint32_t>((*firstFat - start) / kSector);
  layout.fatSectors = static_cast<std::uint32_t>((*secondFat - *firstFat) / kSector);
  layout.totalSectors = static_cast<std::uint32_t>(length / kSector);
  layout.media = (*fatStart)[0];
  const std::int64_t dataStart = *secondFat + (*secondFat - *firstFat);
  if (dataStart >= end) return std::nullopt;
  const std::optional<Bytes> root = readSector(disk, dataStart);
  if (!root) return std::nullopt;
  const std::vector<std::uint32_t> folders = rootFolders(*root);
  if (folders.empty()) return std::nullopt;

  const auto dataSectors = static_cast<std::uint64_t>((end - dataStart) / kSector);
  for (std::uint32_t perCluster = 1; perCluster <= 128; perCluster *= 2) {
    const std::uint64_t clusters = dataSectors / perCluster;
    if (clusters + kRootCluster > std::uint64_t{layout.fatSectors} * (kSector / 4)) continue;
    if (clusters < kMinFat32Clusters) break;
    const bool confirmed = std::ranges::all_of(folders, [&](std::uint32_t cluster) {
      return cluster < clusters + kRootCluster &&
             folderWhereItBelongs(disk, dataStart, perCluster, cluster);
    });
    if (!confirmed) continue;
    layout.sectorsPerCluster = perCluster;
    return classifyBoot(bootSectorOf(layout, start), start);
  }
  return std::nullopt;
}

}  // namespace vantrel
