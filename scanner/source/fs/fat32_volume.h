#pragma once
// An opened FAT volume (FAT32, FAT16 or FAT12) and its deleted-entry scan. A deleted entry's
// chain is gone from the FAT, so its data is read as consecutive clusters from the first
// cluster the entry recorded. Read-only; the disk is borrowed from the scan job.
// The three differ in two things only: the width of a FAT entry, and where the root directory
// lies (a cluster chain on FAT32, a fixed region before the data clusters on FAT12 and FAT16).
#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/error.h"
#include "disk/device.h"
#include "disk/raw_reader.h"
#include "disk/read_ahead.h"
#include "disk/volume_locator.h"
#include "fs/scan_tuning.h"
#include "validate/file_ranges.h"
#include "validate/item.h"
#include "validate/scan_report.h"

namespace vantrel {

inline constexpr std::string_view fat32DefaultNote = "FAT32 删除项存在；按连续簇尝试验证";
inline constexpr std::string_view fat16DefaultNote = "FAT16 删除项存在；按连续簇尝试验证";
inline constexpr std::string_view fat12DefaultNote = "FAT12 删除项存在；按连续簇尝试验证";

// Named for the FAT32 volume it first was; it reads FAT16 and FAT12 volumes as well.
struct fat32FS {
  Device* f = nullptr;             // borrowed from the scan job, never closed here
  std::int64_t base = 0;           // byte offset of the boot sector on the disk
  std::uint64_t bps = 0;           // bytes per sector
  std::uint64_t spc = 0;           // sectors per cluster
  std::uint64_t clusterSize = 0;   // bps * spc
  std::int64_t fatStart = 0;       // byte offset of the first FAT on the disk
  std::int64_t dataStart = 0;      // byte offset of cluster 2 on the disk
  std::uint32_t rootCluster = 0;   // 0 on FAT12/FAT16: the fixed root region
  std::uint32_t clusterCount = 0;  // valid clusters are 2 .. clusterCount + 1
  int fatBits = 32;                // width of a FAT entry: 32 (28 used), 16 or 12
  std::uint64_t fatSectors = 0;    // sectors per FAT
  std::uint64_t fatCount = 1;      // copies of the FAT, one after the other from fatStart
  std::int64_t rootStart = 0;      // FAT12/FAT16: byte offset of the fixed root directory
  std::uint64_t rootBytes = 0;     // FAT12/FAT16: its size; 0 on FAT32
  // Windows the FAT and the directories are read through during a fast scan; none (null)
  // reads every entry and cluster directly.
  ReadAhead* fatReads = nullptr;
  ReadAhead* dirReads = nullptr;
  // Where the offsets of the first FAT's 4 KiB blocks that no copy could give are gathered;
  // whoever sets it tells the scan's report. None: they are only not read.
  std::set<std::int64_t>* lostFatBlocks = nullptr;

  // "FAT32", "FAT16" or "FAT12".
  std::string_view filesystem() const;
  // The note of a deleted entry before its data is judged.
  std::string_view defaultNote() const;
  // The FAT entry of `cluster` (on FAT32 with its top 4 bits cleared), from the first FAT, or
  // where that cannot be read, from the next copy that can.
  Result<std::uint32_t> nextCluster(std::uint32_t cluster) const;
  // Byte offset of FAT copy `copy` (0 the first) on the disk.
  std::int64_t fatCopyStart(std::uint64_t copy) const;
  // `into` read from where the bytes of the first FAT at `at` stand in the copies after it: the
  // first copy that reads gives them. False when none does.
  bool readFromFatCopies(std::span<std::uint8_t> into, std::int64_t at) const;
  // Fills `into` with the first FAT's bytes from disk offset `at` (inside the first FAT). A
  // block that cannot be read is read from the copies; the parts no copy gives are zeroed
  // and appended to `lost` (and to lostFatBlocks). Fails as rawReadAt does where the failure
  // is not a bad block (the disk ends, or went away).
  Status readFatBytes(std::span<std::uint8_t> into, std::int64_t at,
                      std::vector<UnreadablePart>& lost) const;
  // Whether a FAT entry ends a chain at this width.
  bool endOfChain(std::uint32_t entry) const;
  // The clusters of a directory's chain, concatenated (at most 4096; loops end at the repeat).
  // Empty when `first` is out of range; an error only when a cluster read fails. On FAT12 and
  // FAT16 cluster 0 names the fixed root directory (as ".." entries do), read in one piece.
  Result<Bytes> readDir(std::uint32_t first) const;
  // Exactly `size` bytes from consecutive clusters starting at `first`.
  Result<Bytes> readContiguous(std::uint32_t first, std::int64_t size) const;
  // Parts of the same file, read as readContiguous reads it and refused the same way, except
  // that no size is too large: only the parts asked for are read. The volume must outlive it.
  RangeReader contiguousRanges(std::uint32_t first, std::uint64_t size) const;
  // Every deleted file of a relevant kind under the root, depth first in entry order, each
  // told to `report` as it is added, with the folders it could not read and (unless
  // lostFatBlocks is set) the FAT blocks no copy gave. Fails only when the root directory
  // cannot be read. `listed` holds the items other volumes of the disk listed before: the new
  // ones follow them, within the one limit of the list.
  Result<std::vector<Item>> scanDeleted(ScanReport& report, const ScanTuning& tuning = {},
                                        std::vector<Item> listed = {}) const;
};

// Opens the FAT32, FAT16 or FAT12 volume located by the volume search, as its `filesystem`
// names it; fails with "invalid FAT32 BPB" (FAT16, FAT12).
Result<fat32FS> newFat32FS(Device& disk, const locatedVolume& volume);

using fatDirEntry = std::array<std::uint8_t, 32>;
// Where a long-name slot holds its 13 UTF-16LE units, in name order.
inline constexpr std::size_t lfnUnitOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// The 8.3 name of a directory entry as stored, in small letters where byte 12 says the name or
// the extension was given so; a deleted entry shows "?" for its lost first character.
std::string fatShortName(ByteView entry, bool deleted);
// The long name held by the deleted long-name slots met before a deleted entry, in the order
// they were met; empty when there is none.
std::string deletedLFN(const std::vector<fatDirEntry>& slots);

}  // namespace vantrel
