// Orphaned FAT directories (FAT32, FAT16, FAT12) for the deep sweep. A quick format or a lost
// FAT leaves the old subdirectories' clusters in place: a directory's first cluster begins with
// its "." and ".." entries, and it and the clusters continuing it hold nothing but well-formed
// 32-byte entries.
// Every file entry in them, live or deleted (the whole old tree is gone), names a file whose
// data is read as consecutive clusters, as the deleted-entry scan reads it.
#include <algorithm>
#include <string_view>

#include "disk/raw_reader.h"
#include "fs/deep_sweep.h"
#include "fs/fat32_volume.h"

// Short entry (attributes not 0x0F): 0..10 the 8.3 name (byte 0: 0xE5 deleted, 0x05 a stored
//   0xE5), 11 attributes (0x08 volume label, 0x10 directory, 0x40 and 0x80 never set), 12 case
//   flags (only 0x08 and 0x18 bits), 20 and 26 the first cluster's high and low halves, 28 the
//   u32 size. Long-name slot (attributes 0x0F): 0 the sequence byte (1..20, 0x40 on the last
//   slot, 0xE5 deleted), 12 zero, 13 the checksum of the short name, 26 u16 zero.

namespace vantrel {
namespace {

constexpr std::size_t entrySize = 32;
constexpr std::uint8_t deletedMark = 0xE5;
constexpr std::uint8_t storedE5 = 0x05;
constexpr std::uint8_t longNameAttributes = 0x0F;
constexpr std::uint8_t volumeLabel = 0x08;
constexpr std::uint8_t directoryAttribute = 0x10;
constexpr std::uint32_t fatEntryMask = 0x0FFFFFFF;
constexpr std::size_t maxLongNameSlots = 20;
constexpr std::string_view forbiddenInShortName = "\"*+,./:;<=>?[\\]|";

bool shortNameByte(std::uint8_t b) {
  if (b < 0x20 || (b >= 'a' && b <= 'z')) return false;
  return b >= 0x80 || forbiddenInShortName.find(static_cast<char>(b)) == std::string_view::npos;
}

bool dotEntry(ByteView e, std::string_view name) {
  for (std::size_t i = 0; i < 11; ++i) {
    const char want = i < name.size() ? name[i] : ' ';
    if (e[i] != static_cast<std::uint8_t>(want)) return false;
  }
  return (e[11] & directoryAttribute) != 0;
}

bool plausibleSlot(ByteView e) {
  const std::uint8_t seq = e[0];
  const bool sequenced = seq == deletedMark || ((seq & ~0x5F) == 0 && (seq & 0x1F) >= 1 &&
                                                (seq & 0x1F) <= maxLongNameSlots);
  return sequenced && e[12] == 0 && le16(e, 26) == 0;
}

bool plausibleShort(ByteView e, std::uint64_t clusterLimit) {
  const std::uint8_t attributes = e[11];
  if ((attributes & 0xC0) != 0 || (e[12] & ~0x18) != 0) return false;
  if (!(e[0] == deletedMark || e[0] == storedE5 || shortNameByte(e[0]))) return false;
  for (std::size_t i = 1; i < 11; ++i) {
    if (!shortNameByte(e[i])) return false;
  }
  const std::uint32_t cluster = (static_cast<std::uint32_t>(le16(e, 20)) << 16) | le16(e, 26);
  if (cluster == 1 || cluster >= clusterLimit) return false;
  return (attributes & directoryAttribute) == 0 || le32(e, 28) == 0;
}

std::uint8_t shortNameChecksum(ByteView e) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < 11; ++i) sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + e[i]);
  return sum;
}

// Whether the slots met before a short entry hold its whole long name. An orphaned directory's
// clusters need not follow one another, and a name split between two of them leaves its start
// alone before the short entry: a name without its end (and, mostly, its extension). Live slots
// carry their sequence: the first met is marked last (0x40) and they count down to 1. A deleted
// slot has lost its sequence byte; the first met must then hold the name's end, a 0x0000 unit,
// unless the name fills it exactly and ends in the short entry's extension.
bool wholeLongName(const std::vector<fatDirEntry>& slots, ByteView e, bool deleted) {
  if (!deleted) {
    if ((slots.front()[0] & 0x40) == 0) return false;
    for (std::size_t i = 0; i < slots.size(); ++i) {
      if (static_cast<std::size_t>(slots[i][0] & 0x1F) != slots.size() - i) return false;
    }
    return true;
  }
  if (std::any_of(slots.begin(), slots.end(), [&](const fatDirEntry& s) { return s[13] != slots.front()[13]; })) {
    return false;
  }
  for (std::size_t at : lfnUnitOffsets) {
    if (le16(slots.front(), at) == 0x0000) return true;
  }
  std::string ext;
  for (std::size_t i = 8; i < 11 && e[i] != ' '; ++i) ext.push_back(static_cast<char>(e[i]));
  const std::string name = deletedLFN(slots);
  const std::size_t dot = name.rfind('.');
  if (ext.empty() || dot == std::string::npos) return false;
  std::string longExt = name.substr(dot + 1, 3);
  for (char& c : longExt) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return longExt == ext;
}

class Fat32Sweep final : public SweepVolume {
 public:
  Fat32Sweep(const fat32FS& fs, std::uint64_t clusters) : fs_(fs) {
    areaStart = fs.dataStart;
    clusterSize = fs.clusterSize;
    firstCluster = 2;
    clusterCount = clusters;
    readFat();
  }

  bool clusterFree(std::uint64_t cluster) const override {
    const std::uint64_t index = cluster - 2;
    return index < used_.size() && !used_[index];
  }

  void inspect(std::uint64_t cluster, ByteView bytes, bool following,
               std::vector<OrphanFile>& found) override {
    (void)cluster;
    const ByteView dir = bytes.first(std::min<std::uint64_t>(clusterSize, bytes.size()));
    const bool starts = dir.size() >= 2 * entrySize && dotEntry(dir.first(entrySize), ".") &&
                        dotEntry(dir.subspan(entrySize, entrySize), "..");
    if (!starts && !(following && continues_)) slots_.clear();
    continues_ = false;
    if (!entriesPlausible(dir)) {
      slots_.clear();
      return;
    }
    for (std::size_t at = 0; at + entrySize <= dir.size(); at += entrySize) {
      const ByteView e = dir.subspan(at, entrySize);
      if (e[0] == 0x00) {
        slots_.clear();
        return;
      }
      if (e[11] == longNameAttributes) {
        if (slots_.size() < maxLongNameSlots) {
          fatDirEntry slot;
          std::copy(e.begin(), e.end(), slot.begin());
          slots_.push_back(slot);
        }
        continue;
      }
      takeFile(e, found);
      slots_.clear();
    }
    continues_ = true;  // no end mark: the directory may go on in the next cluster
  }

 private:
  // The FAT says which clusters the current filesystem uses; it is read in large pieces and
  // kept as one bit per cluster. A block of the first FAT that cannot be read is taken from
  // the second; where no copy gives it, its clusters count as used. A FAT that cannot be read
  // otherwise (the disk ends in it), or that is too short for the volume's clusters, leaves no
  // cluster free: the volume may use any of them.
  void readFat() {
    const auto bits = static_cast<unsigned>(fs_.fatBits);
    const std::uint64_t fatEntries = fs_.fatSectors * fs_.bps * 8 / bits;
    if (fatEntries < std::uint64_t{fs_.clusterCount} + 2) {
      allocationUnknown = "FAT of " + std::to_string(fatEntries) + " entries for " +
                          std::to_string(fs_.clusterCount) + " clusters";
      return;
    }
    const std::uint64_t entries = clusterCount;  // of the clusters the disk holds
    // Pieces hold whole entries, and on FAT12 whole pairs of them (3 bytes).
    const std::uint64_t perPiece = sweepReadBytes * 8 / bits / 2 * 2;
    Bytes piece(sweepReadBytes);
    std::vector<bool> used;  // grows as the disk delivers: the entry count is the BPB's claim
    for (std::uint64_t done = 0; done < entries;) {
      // Entries from done + 2 on; a piece starts at an even entry, so on FAT12 at a byte.
      const std::uint64_t n = std::min<std::uint64_t>(entries - done, perPiece);
      const std::uint64_t first = done + 2;
      const std::uint64_t from = first * bits / 8;
      const std::uint64_t to = ((first + n) * bits + 7) / 8;
      const std::span<std::uint8_t> into(piece.data(), to - from);
      const std::int64_t at = fs_.fatStart + static_cast<std::int64_t>(from);
      std::vector<UnreadablePart> lost;
      if (const Status read = fs_.readFatBytes(into, at, lost); !read) {
        allocationUnknown = "FAT unreadable: " + read.error().text();
        return;
      }
      for (std::uint64_t k = 0; k < n; ++k) {
        // The entry's bytes within the piece (a FAT12 entry shares a byte with its neighbour).
        const std::int64_t entryFrom = at + static_cast<std::int64_t>(k * bits / 8);
        const std::int64_t entryTo = at + static_cast<std::int64_t>(((k + 1) * bits + 7) / 8);
        const bool unknown = std::any_of(lost.begin(), lost.end(), [&](const UnreadablePart& p) {
          return p.from < entryTo && entryFrom < p.to;
        });
        used.push_back(unknown || fatEntry(into, k) != 0);
      }
      done += n;
    }
    used_ = std::move(used);
  }

  // Entry k of a piece of the FAT that begins with an even-numbered entry.
  std::uint32_t fatEntry(ByteView piece, std::uint64_t k) const {
    switch (fs_.fatBits) {
      case 12: {
        const std::uint32_t pair = le16(piece, k * 3 / 2);
        return (k & 1) != 0 ? pair >> 4 : pair & 0x0FFF;
      }
      case 16:
        return le16(piece, k * 2);
      default:
        return le32(piece, k * 4) & fatEntryMask;
    }
  }

  bool entriesPlausible(ByteView dir) const {
    const std::uint64_t limit = std::uint64_t{fs_.clusterCount} + 2;
    std::size_t named = 0;
    for (std::size_t at = 0; at + entrySize <= dir.size(); at += entrySize) {
      const ByteView e = dir.subspan(at, entrySize);
      if (e[0] == 0x00) break;
      if (dotEntry(e, ".") || dotEntry(e, "..")) continue;
      if (e[11] == longNameAttributes ? !plausibleSlot(e) : !plausibleShort(e, limit)) return false;
      named += e[11] != longNameAttributes;
    }
    return named > 0;
  }

  void takeFile(ByteView e, std::vector<OrphanFile>& found) const {
    const std::uint8_t attributes = e[11];
    if (attributes & (volumeLabel | directoryAttribute)) return;
    const std::uint32_t cluster = (static_cast<std::uint32_t>(le16(e, 20)) << 16) | le16(e, 26);
    const std::uint32_t size = le32(e, 28);
    if (cluster < 2 || size == 0) return;
    const bool deleted = e[0] == deletedMark;
    std::string name;
    // A live entry's long name must carry its short name's checksum; a deleted entry has lost
    // the first byte the checksum covers.
    const bool slotsMatch =
        !slots_.empty() && (deleted || std::all_of(slots_.begin(), slots_.end(), [&](const fatDirEntry& s) {
          return s[13] == shortNameChecksum(e);
        }));
    if (slotsMatch && wholeLongName(slots_, e, deleted)) name = deletedLFN(slots_);
    if (name.empty()) name = fatShortName(e, deleted);
    OrphanFile file;
    file.name = std::move(name);
    file.where = contiguousFile(cluster, size, clusterSize);
    file.contiguous = true;
    file.read = [fs = &fs_, cluster, size] {
      return fs->readContiguous(cluster, static_cast<std::int64_t>(size));
    };
    file.readRanges = fs_.contiguousRanges(cluster, size);
    found.push_back(std::move(file));
  }

  fat32FS fs_;
  std::vector<bool> used_;
  std::vector<fatDirEntry> slots_;  // long-name slots met since the last short entry
  bool continues_ = false;          // the last cluster looked at was directory entries to its end
};

}  // namespace

std::unique_ptr<SweepVolume> fat32SweepVolume(const fat32FS& fs, std::uint64_t diskSize) {
  std::uint64_t clusters = fs.clusterCount;
  if (diskSize > static_cast<std::uint64_t>(fs.dataStart) && fs.clusterSize > 0) {
    clusters = std::min(clusters, (diskSize - static_cast<std::uint64_t>(fs.dataStart)) / fs.clusterSize);
  }
  return std::make_unique<Fat32Sweep>(fs, clusters);
}

}  // namespace vantrel
