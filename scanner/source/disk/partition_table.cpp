#include "disk/partition_table.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <set>

#include "disk/raw_reader.h"

// MBR and extended boot record (a 512-byte sector): four 16-byte entries at 446, 462, 478, 494,
//   +4 u8 type, +8 u32 first sector, +12 u32 sector count; end marker 0x55 0xAA at 510.
//   In the MBR the first sector counts from the disk's start. In an extended boot record the
//   first entry is a logical partition, its first sector counted from the record itself; the
//   second, of an extended type, leads to the next record, counted from the start of the
//   extended partition the MBR lists.
// GPT header (logical block 1): 0 "EFI PART", 72 u64 first block of the entry array,
//   80 u32 entry count, 84 u32 entry size
// GPT entry: 0..15 type identifier (all zero = empty), 32 u64 first block, 40 u64 last block

namespace vantrel {
namespace {

constexpr std::size_t entriesAt = 446;
constexpr std::size_t entrySize = 16;
constexpr std::uint64_t mbrSector = 512;
constexpr std::uint8_t typeProtectiveGpt = 0xEE;
constexpr std::array<std::uint8_t, 3> extendedTypes = {0x05, 0x0F, 0x85};
// FAT12, FAT16 (small, large, LBA), NTFS/exFAT, FAT32 (CHS, LBA), and their hidden forms.
constexpr std::array<std::uint8_t, 14> volumeTypes = {0x01, 0x04, 0x06, 0x07, 0x0B, 0x0C, 0x0E,
                                                      0x11, 0x14, 0x16, 0x17, 0x1B, 0x1C, 0x1E};
constexpr std::size_t maxExtendedRecords = 256;

constexpr std::uint64_t maxGptEntries = 4096;
constexpr std::uint64_t minGptEntrySize = 128;
constexpr std::uint64_t maxGptEntrySize = 4096;
constexpr std::uint64_t maxGptArrayBytes = 16'777'216;
// Basic data (EBD0A0A2-B9E5-4433-87C0-68B6B72699C7) and EFI system
// (C12A7328-F81F-11D2-BA4B-00A0C93EC93B) partitions, as their identifiers lie on the disk.
constexpr std::array<std::array<std::uint8_t, 16>, 2> gptVolumeTypes = {{
    {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44, 0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99,
     0xC7},
    {0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11, 0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9,
     0x3B},
}};

struct mbrEntry {
  std::uint8_t type = 0;
  std::uint64_t first = 0;  // sectors
  std::uint64_t count = 0;  // sectors
};

mbrEntry entryOf(ByteView sector, std::size_t index) {
  const ByteView e = sector.subspan(entriesAt + index * entrySize, entrySize);
  return {e[4], le32(e, 8), le32(e, 12)};
}

bool isExtended(std::uint8_t type) {
  return std::ranges::find(extendedTypes, type) != extendedTypes.end();
}

partitionEntry partitionAt(std::uint64_t firstSector, std::uint64_t count, std::uint8_t type) {
  return {static_cast<std::int64_t>(firstSector * mbrSector), count * mbrSector,
          std::ranges::find(volumeTypes, type) != volumeTypes.end()};
}

// The logical partitions of the extended partition starting at sector `extendedStart`.
void appendLogical(Device& disk, std::uint64_t extendedStart, std::uint64_t diskLength,
                   std::vector<partitionEntry>& into) {
  std::set<std::uint64_t> visited;
  std::array<std::uint8_t, mbrSector> record{};
  for (std::uint64_t at = extendedStart; visited.size() < maxExtendedRecords;) {
    if (at > diskLength / mbrSector - 1 || !visited.insert(at).second) return;
    record.fill(0);
    if (!rawReadLocatingBadBlocks(disk, record, static_cast<std::int64_t>(at * mbrSector)) ||
        !hasEndMarker(record)) {
      return;
    }
    const mbrEntry logical = entryOf(record, 0);
    if (logical.type != 0 && !isExtended(logical.type) && logical.first != 0 &&
        logical.count != 0) {
      into.push_back(partitionAt(at + logical.first, logical.count, logical.type));
    }
    const mbrEntry next = entryOf(record, 1);
    if (!isExtended(next.type) || next.first == 0) return;
    at = extendedStart + next.first;
  }
}

}  // namespace

bool hasEndMarker(ByteView sector) {
  return sector.size() >= mbrSector && sector[510] == 0x55 && sector[511] == 0xAA;
}

std::vector<partitionEntry> gptPartitions(Device& disk, std::uint64_t sectorSize) {
  std::vector<partitionEntry> partitions;
  if (sectorSize != 512 && sectorSize != 4096) return partitions;
  Bytes header(sectorSize);
  if (!completeOrEmpty(rawReadAt(disk, header, static_cast<std::int64_t>(sectorSize)))) {
    return partitions;
  }
  if (std::memcmp(header.data(), "EFI PART", 8) != 0) return partitions;
  const std::uint64_t arrayBlock = le64(header, 72);
  const std::uint64_t count = le32(header, 80);
  const std::uint64_t size = le32(header, 84);
  if (count < 1 || count > maxGptEntries || size < minGptEntrySize || size > maxGptEntrySize ||
      count * size > maxGptArrayBytes) {
    return partitions;
  }
  // A block number whose byte offset does not fit a signed 64-bit offset points nowhere.
  if (arrayBlock > static_cast<std::uint64_t>(INT64_MAX) / sectorSize) return partitions;
  Bytes entries(count * size);
  if (!completeOrEmpty(
          rawReadAt(disk, entries, static_cast<std::int64_t>(arrayBlock * sectorSize)))) {
    return partitions;
  }
  for (std::uint64_t i = 0; i < count; ++i) {
    const ByteView entry = ByteView(entries).subspan(i * size, size);
    const ByteView type = entry.first(16);
    if (std::ranges::all_of(type, [](std::uint8_t b) { return b == 0; })) continue;
    const std::uint64_t first = le64(entry, 32);
    const std::uint64_t last = le64(entry, 40);
    if (first == 0 || last < first) continue;
    // A block whose byte offset leaves the signed range cannot lie on any disk.
    if (first > static_cast<std::uint64_t>(INT64_MAX) / sectorSize) continue;
    const bool forVolumes = std::ranges::any_of(
        gptVolumeTypes, [&](const auto& known) { return std::ranges::equal(known, type); });
    const std::uint64_t blocks = last - first + 1;
    partitions.push_back({static_cast<std::int64_t>(first * sectorSize),
                          blocks > UINT64_MAX / sectorSize ? UINT64_MAX : blocks * sectorSize,
                          forVolumes});
  }
  return partitions;
}

std::vector<std::int64_t> gptPartitionStarts(Device& disk, std::uint64_t sectorSize) {
  std::vector<std::int64_t> starts;
  for (const partitionEntry& p : gptPartitions(disk, sectorSize)) starts.push_back(p.start);
  return starts;
}

std::vector<partitionEntry> listedPartitions(Device& disk, ByteView sector0,
                                             std::uint64_t diskLength) {
  std::vector<partitionEntry> partitions;
  if (!hasEndMarker(sector0)) return partitions;
  bool gptNoted = false;
  for (std::size_t i = 0; i < 4; ++i) {
    const mbrEntry entry = entryOf(sector0, i);
    if (entry.type == typeProtectiveGpt) {
      gptNoted = true;
      continue;
    }
    if (entry.type == 0 || entry.first == 0 || entry.count == 0) continue;
    if (isExtended(entry.type)) {
      appendLogical(disk, entry.first, diskLength, partitions);
    } else {
      partitions.push_back(partitionAt(entry.first, entry.count, entry.type));
    }
  }
  if (gptNoted) {
    for (const std::uint64_t sectorSize : {512u, 4096u}) {
      const std::vector<partitionEntry> gpt = gptPartitions(disk, sectorSize);
      partitions.insert(partitions.end(), gpt.begin(), gpt.end());
    }
  }
  return partitions;
}

}  // namespace vantrel
