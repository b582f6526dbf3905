#include "disk/volume_evidence.h"

#include <algorithm>
#include <array>
#include <climits>

#include "disk/fat_fixed_root_bpb.h"
#include "disk/raw_reader.h"
#include "disk/volume_locator.h"

// Boot sector fields read (offsets into the 512-byte sector):
//   FAT32   11 u16 bytes per sector; 14 u16 reserved sectors; 16 u8 FAT count; 21 u8 media
//           byte; 36 u32 sectors per FAT; 50 u16 sector of the boot sector's backup copy
//   FAT12/16  see disk/fat_fixed_root_bpb.h; 21 u8 media byte
//   exFAT   80 u32 FAT offset (sectors); 88 u32 cluster heap offset (sectors); 96 u32 root
//           folder's first cluster; 108 u8 bytes-per-sector shift; 109 u8 sectors-per-cluster
//           shift. The backup boot region starts at sector 12.
//   NTFS    11 u16 bytes per sector; 13 u8 sectors per cluster (above 128: 2^(256 - n));
//           40 u64 sectors of the volume; 48 u64 $MFT cluster; 56 u64 $MFTMirr cluster.
//           The copy lies in the sector after those counted.
// First FAT entries: entry 0 is the media byte with every higher bit set; entry 1 an
// end-of-chain mark, whose top two bits FAT16 and FAT32 may clear (unclean unmount, I/O error).
// exFAT root folder entry types: 0x81 allocation bitmap.

namespace vantrel {
namespace {

constexpr std::uint64_t exfatBackupSector = 12;
constexpr std::array<std::uint8_t, 8> exfatFatStart = {0xF8, 0xFF, 0xFF, 0xFF,
                                                       0xFF, 0xFF, 0xFF, 0xFF};
constexpr std::uint8_t exfatBitmapEntry = 0x81;
constexpr std::size_t exfatEntrySize = 32;
constexpr std::size_t fatCopiesLooked = 2;

enum class placeRead { read, unreadable, absent };

// Reads `into` from `sectors` * `bytesPerSector` past `base`; a place beyond the disk, or
// beyond the signed 64-bit range, is absent.
placeRead readPlace(Device& disk, std::int64_t base, std::uint64_t sectors,
                    std::uint64_t bytesPerSector, std::span<std::uint8_t> into) {
  std::uint64_t bytes = 0;
  std::int64_t at = 0;
  if (__builtin_mul_overflow(sectors, bytesPerSector, &bytes) ||
      __builtin_add_overflow(base, bytes, &at)) {
    return placeRead::absent;
  }
  const Result<std::size_t> read = rawReadLocatingBadBlocks(disk, into, at);
  if (read) return placeRead::read;
  return isReadFailure(read.error()) || read.error().isDeviceGone() ? placeRead::unreadable
                                                                    : placeRead::absent;
}

// Every place must hold what it should: one that does not refutes, one unread leaves it open.
struct allOf {
  volumeEvidence now = volumeEvidence::confirmed;
  void add(placeRead place, bool holds) {
    if (place == placeRead::read && holds) return;
    if (place == placeRead::unreadable) {
      if (now == volumeEvidence::confirmed) now = volumeEvidence::unreadable;
      return;
    }
    now = volumeEvidence::refuted;
  }
};

// One place holding it suffices: all read and none holding refutes.
struct anyOf {
  volumeEvidence now = volumeEvidence::refuted;
  void add(placeRead place, bool holds) {
    if (place == placeRead::read && holds) now = volumeEvidence::confirmed;
    if (place == placeRead::unreadable && now == volumeEvidence::refuted) {
      now = volumeEvidence::unreadable;
    }
  }
};

}  // namespace

bool firstFatEntriesHold(ByteView fat, int bits, std::uint8_t media) {
  switch (bits) {
    case 12: {
      const std::uint32_t e0 = fat[0] | (fat[1] & 0x0Fu) << 8;
      const std::uint32_t e1 = (fat[1] >> 4) | std::uint32_t{fat[2]} << 4;
      return e0 == (0xF00u | media) && (e1 & 0xFF8u) == 0xFF8u;
    }
    case 16:
      return le16(fat, 0) == (0xFF00u | media) && (le16(fat, 2) & 0x3FF8u) == 0x3FF8u;
    default:
      return (le32(fat, 0) & 0x0FFFFFFFu) == (0x0FFFFF00u | media) &&
             (le32(fat, 4) & 0x03FFFFF8u) == 0x03FFFFF8u;
  }
}

namespace {

volumeEvidence examineFat(Device& disk, const locatedVolume& volume) {
  const ByteView boot(volume.boot);
  std::uint64_t bytesPerSector = le16(boot, 11), reserved = le16(boot, 14), copies = boot[16],
                perFat = le32(boot, 36);
  int bits = 32;
  if (const std::optional<fixedRootBpb> bpb = readFixedRootBpb(boot)) {
    if (volume.filesystem != "FAT32") {
      bytesPerSector = bpb->bytesPerSector;
      reserved = bpb->reservedSectors;
      copies = bpb->fatCount;
      perFat = bpb->sectorsPerFat;
      bits = bpb->fatBits;
    }
  }
  anyOf evidence;
  std::array<std::uint8_t, 8> entries{};
  for (std::uint64_t i = 0; i < std::min<std::uint64_t>(copies, fatCopiesLooked); ++i) {
    entries.fill(0);
    const placeRead place =
        readPlace(disk, volume.base, reserved + i * perFat, bytesPerSector, entries);
    evidence.add(place, firstFatEntriesHold(entries, bits, boot[21]));
    if (evidence.now == volumeEvidence::confirmed) break;
  }
  return evidence.now;
}

volumeEvidence examineExfat(Device& disk, const locatedVolume& volume) {
  const ByteView boot(volume.boot);
  const std::uint8_t sectorShift = boot[108], clusterShift = boot[109];
  const std::uint32_t root = le32(boot, 96);
  if (sectorShift < 9 || sectorShift > 12 || clusterShift > 25 - sectorShift || root < 2) {
    return volumeEvidence::refuted;
  }
  const std::uint64_t bytesPerSector = std::uint64_t{1} << sectorShift;
  allOf evidence;
  std::array<std::uint8_t, 8> fat{};
  const placeRead fatPlace = readPlace(disk, volume.base, le32(boot, 80), bytesPerSector, fat);
  evidence.add(fatPlace, fat == exfatFatStart);
  std::array<std::uint8_t, 512> folder{};
  const std::uint64_t rootSector = le32(boot, 88) + (std::uint64_t{root - 2} << clusterShift);
  const placeRead rootPlace = readPlace(disk, volume.base, rootSector, bytesPerSector, folder);
  bool bitmap = false;
  for (std::size_t at = 0; at < folder.size(); at += exfatEntrySize) {
    bitmap = bitmap || folder[at] == exfatBitmapEntry;
  }
  evidence.add(rootPlace, bitmap);
  return evidence.now;
}

volumeEvidence examineNtfs(Device& disk, const locatedVolume& volume) {
  const ByteView boot(volume.boot);
  const std::uint64_t bytesPerSector = le16(boot, 11);
  const std::uint8_t code = boot[13];
  const std::uint64_t perCluster = code <= 128 ? code : std::uint64_t{1} << (256 - code);
  anyOf evidence;
  for (const std::uint64_t cluster : {le64(boot, 48), le64(boot, 56)}) {
    std::uint64_t sectors = 0;
    if (__builtin_mul_overflow(cluster, perCluster, &sectors)) {
      evidence.add(placeRead::absent, false);
      continue;
    }
    std::array<std::uint8_t, 4> signature{};
    const placeRead place = readPlace(disk, volume.base, sectors, bytesPerSector, signature);
    evidence.add(place, std::ranges::equal(signature, std::string_view("FILE")));
    if (evidence.now == volumeEvidence::confirmed) break;
  }
  return evidence.now;
}

}  // namespace

volumeEvidence examineVolume(Device& disk, const locatedVolume& volume) {
  if (volume.filesystem == "exFAT") return examineExfat(disk, volume);
  if (volume.filesystem == "NTFS") return examineNtfs(disk, volume);
  return examineFat(disk, volume);
}

std::optional<std::uint64_t> copyDistance(const locatedVolume& volume) {
  const ByteView boot(volume.boot);
  std::uint64_t sectors = 0, bytesPerSector = le16(boot, 11);
  if (volume.filesystem == "FAT32") {
    sectors = le16(boot, 50);
    // 0 and 0xFFFF say there is no copy; the copy lies among the reserved sectors.
    if (sectors == 0 || sectors >= le16(boot, 14)) return std::nullopt;
  } else if (volume.filesystem == "exFAT") {
    if (boot[108] < 9 || boot[108] > 12) return std::nullopt;
    sectors = exfatBackupSector;
    bytesPerSector = std::uint64_t{1} << boot[108];
  } else if (volume.filesystem == "NTFS") {
    sectors = le64(boot, 40);
    if (sectors == 0) return std::nullopt;
  } else {
    return std::nullopt;
  }
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(sectors, bytesPerSector, &bytes) ||
      bytes > static_cast<std::uint64_t>(INT64_MAX)) {
    return std::nullopt;
  }
  return bytes;
}

std::optional<std::int64_t> volumeStartOfCopy(const locatedVolume& copy) {
  const std::optional<std::uint64_t> distance = copyDistance(copy);
  if (!distance || *distance > static_cast<std::uint64_t>(copy.base)) return std::nullopt;
  return copy.base - static_cast<std::int64_t>(*distance);
}

std::optional<std::int64_t> offsetOfCopy(const locatedVolume& volume) {
  const std::optional<std::uint64_t> distance = copyDistance(volume);
  std::int64_t at = 0;
  if (!distance || __builtin_add_overflow(volume.base, static_cast<std::int64_t>(*distance), &at)) {
    return std::nullopt;
  }
  return at;
}

}  // namespace vantrel
