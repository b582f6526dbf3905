#include "disk/volume_locator.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <set>

#include "disk/fat_fixed_root_bpb.h"
#include "disk/raw_reader.h"

// Boot-sector recognition (offsets into the 512-byte sector):
//   3..10   OEM name: "EXFAT   " or "NTFS    "
//   11      u16 bytes per sector (NTFS, FAT32): 512, 1024, 2048 or 4096
//   13      u8  sectors per cluster (NTFS, FAT32): not 0
//   82..89  FAT32 type text "FAT32   "
//   510,511 end marker 0x55 0xAA
// FAT12 and FAT16: the fixed-root BPB whose fields fit together (disk/fat_fixed_root_bpb.h);
//   the cluster count tells the two apart.
// MBR (sector 0): four 16-byte entries at 446, 462, 478, 494:
//   +4 u8 type (0xEE = protective entry of a GPT), +8 u32 first sector, +12 u32 sector count
// GPT header (logical block 1): 0 "EFI PART", 72 u64 first block of the entry array,
//   80 u32 entry count, 84 u32 entry size
// GPT entry: 0..15 type identifier (all zero = empty), 32 u64 first block, 40 u64 last block

namespace vantrel {
namespace {

constexpr std::uint8_t mbrTypeProtectiveGpt = 0xEE;
constexpr std::size_t mbrEntriesAt = 446;
constexpr std::size_t mbrEntrySize = 16;
constexpr std::uint64_t maxGptEntries = 4096;
constexpr std::uint64_t minGptEntrySize = 128;
constexpr std::uint64_t maxGptEntrySize = 4096;
constexpr std::uint64_t maxGptArrayBytes = 16'777'216;
constexpr std::uint64_t sweepLimit = 134'217'728;
constexpr std::int64_t fixedOffsets[] = {0x7E00,   0x8000,   0x10000,   0x100000,
                                         0x200000, 0x400000, 0x1000000, 0x2000000};

bool textAt(ByteView sector, std::size_t at, std::string_view text) {
  return std::memcmp(sector.data() + at, text.data(), text.size()) == 0;
}

bool hasEndMarker(ByteView sector) {
  return sector[510] == 0x55 && sector[511] == 0xAA;
}

bool plausibleGeometry(ByteView sector) {
  const std::uint16_t bytesPerSector = le16(sector, 11);
  const bool sizeOk = bytesPerSector == 512 || bytesPerSector == 1024 || bytesPerSector == 2048 ||
                      bytesPerSector == 4096;
  return sizeOk && sector[13] != 0;
}

// A read that delivered everything, or nothing because the disk ended there.
bool completeOrEmpty(const Result<std::size_t>& read) {
  return read || read.error().isEndOfFile();
}

bool fits(std::uint64_t diskLength, std::int64_t offset) {
  return offset >= 0 && static_cast<std::uint64_t>(offset) <= diskLength &&
         diskLength - static_cast<std::uint64_t>(offset) >= bootSectorSize;
}

}  // namespace

std::optional<locatedVolume> classifyBoot(ByteView sector, std::int64_t offset) {
  if (sector.size() < bootSectorSize) return std::nullopt;
  std::string filesystem;
  if (textAt(sector, 3, "EXFAT   ") && hasEndMarker(sector)) {
    filesystem = "exFAT";
  } else if (textAt(sector, 3, "NTFS    ") && hasEndMarker(sector) && plausibleGeometry(sector)) {
    filesystem = "NTFS";
  } else if (textAt(sector, 82, "FAT32   ") && hasEndMarker(sector) && plausibleGeometry(sector)) {
    filesystem = "FAT32";
  } else if (const std::optional<fixedRootBpb> bpb = readFixedRootBpb(sector)) {
    filesystem = bpb->filesystem();
  } else {
    return std::nullopt;
  }
  locatedVolume volume{.filesystem = std::move(filesystem), .base = offset, .boot = {}};
  std::copy_n(sector.begin(), bootSectorSize, volume.boot.begin());
  return volume;
}

std::optional<locatedVolume> probeBoot(Device& disk, std::int64_t offset) {
  if (offset < 0) return std::nullopt;
  std::array<std::uint8_t, bootSectorSize> sector{};
  if (!completeOrEmpty(rawReadAt(disk, sector, offset))) return std::nullopt;
  return classifyBoot(sector, offset);
}

std::vector<std::int64_t> gptPartitionStarts(Device& disk, std::uint64_t sectorSize) {
  std::vector<std::int64_t> starts;
  if (sectorSize != 512 && sectorSize != 4096) return starts;
  Bytes header(sectorSize);
  if (!completeOrEmpty(rawReadAt(disk, header, static_cast<std::int64_t>(sectorSize)))) {
    return starts;
  }
  if (!textAt(header, 0, "EFI PART")) return starts;
  const std::uint64_t arrayBlock = le64(header, 72);
  const std::uint64_t count = le32(header, 80);
  const std::uint64_t entrySize = le32(header, 84);
  if (count < 1 || count > maxGptEntries || entrySize < minGptEntrySize ||
      entrySize > maxGptEntrySize || count * entrySize > maxGptArrayBytes) {
    return starts;
  }
  // A block number whose byte offset does not fit a signed 64-bit offset points nowhere.
  if (arrayBlock > static_cast<std::uint64_t>(INT64_MAX) / sectorSize) return starts;
  Bytes entries(count * entrySize);
  if (!completeOrEmpty(
          rawReadAt(disk, entries, static_cast<std::int64_t>(arrayBlock * sectorSize)))) {
    return starts;
  }
  for (std::uint64_t i = 0; i < count; ++i) {
    const ByteView entry = ByteView(entries).subspan(i * entrySize, entrySize);
    if (std::all_of(entry.begin(), entry.begin() + 16, [](std::uint8_t b) { return b == 0; })) {
      continue;
    }
    const std::uint64_t first = le64(entry, 32);
    const std::uint64_t last = le64(entry, 40);
    if (first == 0 || last < first) continue;
    // A block whose byte offset leaves the signed range cannot lie on any disk.
    if (first > static_cast<std::uint64_t>(INT64_MAX) / sectorSize) continue;
    starts.push_back(static_cast<std::int64_t>(first * sectorSize));
  }
  return starts;
}

Result<locatedVolume> findFilesystemBoot(Device& disk, std::uint64_t diskLength) {
  if (auto volume = probeBoot(disk, 0)) return *volume;

  std::array<std::uint8_t, bootSectorSize> mbr{};
  (void)rawReadAt(disk, mbr, 0);
  std::vector<std::int64_t> candidates;
  if (hasEndMarker(mbr)) {
    bool gptNoted = false;
    for (std::size_t i = 0; i < 4; ++i) {
      const ByteView entry = ByteView(mbr).subspan(mbrEntriesAt + i * mbrEntrySize, mbrEntrySize);
      const std::uint8_t type = entry[4];
      const std::uint64_t firstSector = le32(entry, 8);
      const std::uint64_t sectorCount = le32(entry, 12);
      if (type == mbrTypeProtectiveGpt) gptNoted = true;
      if (type == 0 || firstSector == 0 || sectorCount == 0) continue;
      candidates.push_back(static_cast<std::int64_t>(firstSector * 512));
    }
    if (gptNoted) {
      for (std::uint64_t sectorSize : {512u, 4096u}) {
        const std::vector<std::int64_t> starts = gptPartitionStarts(disk, sectorSize);
        candidates.insert(candidates.end(), starts.begin(), starts.end());
      }
    }
  }

  std::set<std::int64_t> triedOffsets;
  for (std::int64_t candidate : candidates) {
    if (!fits(diskLength, candidate) || triedOffsets.contains(candidate)) continue;
    triedOffsets.insert(candidate);
    if (auto volume = probeBoot(disk, candidate)) return *volume;
  }

  for (std::int64_t offset : fixedOffsets) {
    if (!fits(diskLength, offset) || triedOffsets.contains(offset)) continue;
    if (auto volume = probeBoot(disk, offset)) return *volume;
  }

  const std::uint64_t limit = std::min(diskLength, sweepLimit);
  std::array<std::uint8_t, bootSectorSize> sector{};
  for (std::uint64_t offset = 0; offset + bootSectorSize <= limit; offset += bootSectorSize) {
    const auto at = static_cast<std::int64_t>(offset);
    if (!completeOrEmpty(rawReadAt(disk, sector, at))) continue;
    if (auto volume = classifyBoot(sector, at)) return *volume;
  }
  return fail(std::string(noFilesystemFound));
}

}  // namespace vantrel
