#include "disk/volume_locator.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "disk/fat32_layout_rebuild.h"
#include "disk/fat_fixed_root_bpb.h"
#include "disk/raw_reader.h"
#include "disk/sector_sweep.h"
#include "disk/volume_evidence.h"

// Boot-sector recognition (offsets into the 512-byte sector):
//   3..10   OEM name: "EXFAT   " or "NTFS    "
//   11      u16 bytes per sector (NTFS, FAT32): 512, 1024, 2048 or 4096
//   13      u8  sectors per cluster (NTFS, FAT32): not 0
//   82..89  FAT32 type text "FAT32   "
//   510,511 end marker 0x55 0xAA
// FAT12 and FAT16: the fixed-root BPB whose fields fit together (disk/fat_fixed_root_bpb.h);
//   the cluster count tells the two apart.
// Partition tables: disk/partition_table.h.

namespace vantrel {
namespace {

constexpr std::uint64_t sweepLimit = 134'217'728;
// Where a partition's backup boot sector usually lies: FAT32's sector 6, exFAT's sector 12.
constexpr std::int64_t usualCopySectors[] = {6, 12};
constexpr std::int64_t fixedOffsets[] = {0x7E00,   0x8000,   0x10000,   0x100000,
                                         0x200000, 0x400000, 0x1000000, 0x2000000};

bool textAt(ByteView sector, std::size_t at, std::string_view text) {
  return std::memcmp(sector.data() + at, text.data(), text.size()) == 0;
}

bool plausibleGeometry(ByteView sector) {
  const std::uint16_t bytesPerSector = le16(sector, 11);
  const bool sizeOk = bytesPerSector == 512 || bytesPerSector == 1024 || bytesPerSector == 2048 ||
                      bytesPerSector == 4096;
  return sizeOk && sector[13] != 0;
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

namespace {

// A recognised boot sector read one way: the volume it gives, and what bears that out.
struct reading {
  locatedVolume volume;
  volumeEvidence evidence;
};

class VolumeSearch {
 public:
  VolumeSearch(Device& disk, std::uint64_t length) : disk_(disk), length_(length) {}

  Result<diskVolumes> run(bool wholeDisk) {
    std::array<std::uint8_t, bootSectorSize> sector0{};
    if (!readSector(0, sector0)) sector0.fill(0);
    const std::optional<reading> start = readingsOf(sector0, 0);
    seen_[0] = start;
    if (start && start->evidence != volumeEvidence::refuted) return done({start->volume});
    offerFallback(start);

    for (const partitionEntry& p : listedPartitions(disk_, sector0, length_)) {
      if (!fits(p.start) || std::ranges::any_of(slots_, [&](const slot& s) {
            return s.partition.start == p.start;
          })) {
        continue;
      }
      const std::optional<reading> found = inPartition(p);
      if (found && found->evidence != volumeEvidence::refuted) {
        slots_.push_back({p, found->volume});
      } else {
        offerFallback(found);
        slots_.push_back({p, std::nullopt});
      }
    }
    if (anyPartitionVolume() && missing() == 0) return result();

    sweepEnd end = lookFurther();
    if (end == sweepEnd::finished && wholeDisk && !anyPartitionVolume() && !firstConfirmed_ &&
        length_ > sweepLimit) {
      end = sweepSectors(disk_, sweepLimit, length_,
                         [this](ByteView s, std::int64_t at) { return take(sweptReading(s, at)); });
    }
    if (end == sweepEnd::diskGone) return fail(std::string(noFilesystemFound));
    rebuildLostBootBlocks();
    return result();
  }

 private:
  struct slot {
    partitionEntry partition;
    std::optional<locatedVolume> volume;
  };

  bool fits(std::int64_t offset) const { return vantrel::fits(length_, offset); }

  // The best reading of `sector`, read at `offset`: as its volume's start, or as the backup
  // copy of a volume starting earlier. A refuted copy is no reading at all.
  std::optional<reading> readingsOf(ByteView sector, std::int64_t offset) {
    const std::optional<locatedVolume> asStart = classifyBoot(sector, offset);
    if (!asStart) return std::nullopt;
    reading best{*asStart, examineVolume(disk_, *asStart)};
    if (best.evidence == volumeEvidence::confirmed) return best;
    if (const std::optional<std::int64_t> start = volumeStartOfCopy(*asStart)) {
      locatedVolume copy = *asStart;
      copy.base = *start;
      const volumeEvidence evidence = examineVolume(disk_, copy);
      if (evidence > best.evidence) best = {copy, evidence};
    }
    return best;
  }

  // The reading of the sector at `offset`, read once.
  std::optional<reading> at(std::int64_t offset) {
    if (const auto known = seen_.find(offset); known != seen_.end()) return known->second;
    std::optional<reading> found;
    std::array<std::uint8_t, bootSectorSize> sector{};
    if (fits(offset) && readSector(offset, sector)) found = readingsOf(sector, offset);
    seen_[offset] = found;
    return found;
  }

  // The sector at `offset` through the disk's block holding it, which is read once however many
  // sectors of it are asked for (a partition's start and its copy at sector 6 share one).
  bool readSector(std::int64_t offset, std::span<std::uint8_t, bootSectorSize> sector) {
    const std::int64_t block = offset - offset % rawAlignment;
    auto known = blocks_.find(block);
    if (known == blocks_.end()) {
      std::optional<Bytes> bytes(std::in_place, rawAlignment);
      const Result<std::size_t> read = rawReadLocatingBadBlocks(disk_, *bytes, block);
      if (!read) {
        // The disk's last block may end early: its sectors are then read on their own.
        if (isReadFailure(read.error()) || read.error().isDeviceGone()) {
          bytes.reset();
        } else {
          return static_cast<bool>(rawReadAt(disk_, sector, offset));
        }
      }
      known = blocks_.emplace(block, std::move(bytes)).first;
    }
    if (!known->second) return false;
    std::copy_n(known->second->begin() + (offset - block), bootSectorSize, sector.begin());
    return true;
  }

  // Whether the block holding `offset` was read and failed.
  bool unreadable(std::int64_t offset) const {
    const auto known = blocks_.find(offset - offset % rawAlignment);
    return known != blocks_.end() && !known->second;
  }

  // A sector the sweep read: its reading, examined once.
  std::optional<reading> sweptReading(ByteView sector, std::int64_t offset) {
    if (const auto known = seen_.find(offset); known != seen_.end()) return known->second;
    std::optional<reading> found = readingsOf(sector, offset);
    if (found) seen_[offset] = found;
    return found;
  }

  // The volume of partition `p`: at its start, or where a backup copy in it leads there.
  std::optional<reading> inPartition(const partitionEntry& p) {
    std::optional<reading> best;
    auto consider = [&](std::optional<reading> r) {
      if (r && r->volume.base == p.start && (!best || r->evidence > best->evidence)) best = r;
      return best && best->evidence == volumeEvidence::confirmed;
    };
    const std::optional<reading> atStart = at(p.start);
    if (consider(atStart)) return best;
    std::vector<std::int64_t> copies;
    if (atStart) {
      if (const std::optional<std::int64_t> own = offsetOfCopy(atStart->volume)) {
        copies.push_back(*own);
      }
    }
    for (const std::int64_t sectors : usualCopySectors) {
      copies.push_back(p.start + sectors * static_cast<std::int64_t>(bootSectorSize));
    }
    if (p.length >= bootSectorSize && p.length <= length_) {
      copies.push_back(p.start + static_cast<std::int64_t>(p.length - bootSectorSize));
    }
    for (const std::int64_t copy : copies) {
      if (consider(at(copy))) break;
    }
    return best;
  }

  // The disk's last sector (where a volume without a table keeps its NTFS copy), the fixed
  // offsets, then the first 128 MiB.
  sweepEnd lookFurther() {
    if (length_ >= bootSectorSize) {
      const auto last = static_cast<std::int64_t>(length_ / bootSectorSize - 1) * 512;
      if (take(at(last))) return sweepEnd::stopped;
    }
    for (const std::int64_t offset : fixedOffsets) {
      if (fits(offset) && take(at(offset))) return sweepEnd::stopped;
    }
    return sweepSectors(disk_, 0, std::min(length_, sweepLimit),
                        [this](ByteView s, std::int64_t at) { return take(sweptReading(s, at)); });
  }

  // Partitions still without a volume whose first block cannot be read (or, with no table, the
  // disk's): a FAT32 volume there lost its boot sector and the copy with it, and its layout is
  // read back from its FATs.
  void rebuildLostBootBlocks() {
    for (slot& s : slots_) {
      if (s.volume || !s.partition.forVolumes || !unreadable(s.partition.start)) continue;
      s.volume = rebuildFat32Volume(disk_, s.partition.start, s.partition.length);
    }
    if (slots_.empty() && !firstConfirmed_ && unreadable(0)) {
      if (std::optional<locatedVolume> volume = rebuildFat32Volume(disk_, 0, length_)) {
        firstConfirmed_ = reading{*volume, volumeEvidence::confirmed};
      }
    }
  }

  // A reading met beyond the partitions' starts: a confirmed one fills the partition it
  // starts, or is the first volume found off the tables. True when nothing is left to find.
  bool take(const std::optional<reading>& r) {
    if (!r || r->evidence == volumeEvidence::refuted) return false;
    if (r->evidence == volumeEvidence::unreadable) {
      offerFallback(r);
      return false;
    }
    bool placed = false;
    for (slot& s : slots_) {
      if (!s.volume && s.partition.start == r->volume.base) {
        s.volume = r->volume;
        placed = true;
      }
    }
    if (!placed && !firstConfirmed_) firstConfirmed_ = r;
    return missing() == 0;
  }

  void offerFallback(const std::optional<reading>& r) {
    if (r && (!fallback_ || r->evidence > fallback_->evidence)) fallback_ = r;
  }

  bool anyPartitionVolume() const {
    return std::ranges::any_of(slots_, [](const slot& s) { return s.volume.has_value(); });
  }

  // Partitions of a volume's type still without one.
  std::size_t missing() const {
    return static_cast<std::size_t>(std::ranges::count_if(
        slots_, [](const slot& s) { return !s.volume && s.partition.forVolumes; }));
  }

  Result<diskVolumes> result() const {
    std::vector<locatedVolume> volumes;
    for (const slot& s : slots_) {
      const bool twice = std::ranges::any_of(
          volumes, [&](const locatedVolume& v) { return s.volume && v.base == s.volume->base; });
      if (s.volume && !twice) volumes.push_back(*s.volume);
    }
    if (volumes.empty() && firstConfirmed_) volumes.push_back(firstConfirmed_->volume);
    if (volumes.empty() && fallback_) volumes.push_back(fallback_->volume);
    if (volumes.empty()) return fail(std::string(noFilesystemFound));
    return done(std::move(volumes));
  }

  // A volume found off the tables' starts is taken for one of the partitions that gave none
  // (a table whose entry is off): the others are missed.
  diskVolumes done(std::vector<locatedVolume> volumes) const {
    diskVolumes found{std::move(volumes), 0};
    auto listed = [&](std::int64_t base) {
      return std::ranges::any_of(slots_, [&](const slot& s) { return s.partition.start == base; });
    };
    for (const slot& s : slots_) {
      const bool given = std::ranges::any_of(
          found.volumes, [&](const locatedVolume& v) { return v.base == s.partition.start; });
      found.missed += s.partition.forVolumes && !given;
    }
    const auto offTables = static_cast<std::size_t>(std::ranges::count_if(
        found.volumes, [&](const locatedVolume& v) { return !listed(v.base); }));
    found.missed -= std::min(found.missed, offTables);
    return found;
  }

  Device& disk_;
  const std::uint64_t length_;
  std::map<std::int64_t, std::optional<reading>> seen_;
  std::map<std::int64_t, std::optional<Bytes>> blocks_;  // nothing: unreadable
  std::vector<slot> slots_;
  std::optional<reading> firstConfirmed_;
  std::optional<reading> fallback_;
};

}  // namespace

Result<diskVolumes> findVolumes(Device& disk, std::uint64_t diskLength, bool wholeDisk) {
  return VolumeSearch(disk, diskLength).run(wholeDisk);
}

Result<locatedVolume> findFilesystemBoot(Device& disk, std::uint64_t diskLength) {
  Result<diskVolumes> found = findVolumes(disk, diskLength);
  if (!found) return fail(found.error());
  return std::move(found->volumes.front());
}

}  // namespace vantrel
