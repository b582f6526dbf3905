#pragma once
// An opened FAT32 volume and its deleted-entry scan. A deleted entry's chain is gone from the
// FAT, so its data is read as consecutive clusters from the first cluster the entry recorded.
// Read-only; the disk is borrowed from the scan job.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/error.h"
#include "disk/device.h"
#include "disk/read_ahead.h"
#include "disk/volume_locator.h"
#include "fs/scan_tuning.h"
#include "validate/file_ranges.h"
#include "validate/item.h"
#include "validate/scan_report.h"

namespace vantrel {

inline constexpr std::string_view fat32DefaultNote = "FAT32 删除项存在；按连续簇尝试验证";

struct fat32FS {
  Device* f = nullptr;            // borrowed from the scan job, never closed here
  std::int64_t base = 0;          // byte offset of the boot sector on the disk
  std::uint64_t bps = 0;          // bytes per sector
  std::uint64_t spc = 0;          // sectors per cluster
  std::uint64_t clusterSize = 0;  // bps * spc
  std::int64_t fatStart = 0;      // byte offset of the first FAT on the disk
  std::int64_t dataStart = 0;     // byte offset of cluster 2 on the disk
  std::uint32_t rootCluster = 0;
  std::uint32_t clusterCount = 0;  // valid clusters are 2 .. clusterCount + 1
  // Windows the FAT and the directories are read through during a fast scan; none (null)
  // reads every entry and cluster directly.
  ReadAhead* fatReads = nullptr;
  ReadAhead* dirReads = nullptr;

  // The FAT entry of `cluster`, top 4 bits cleared.
  Result<std::uint32_t> nextCluster(std::uint32_t cluster) const;
  // The clusters of a directory's chain, concatenated (at most 4096; loops end at the repeat).
  // Empty when `first` is out of range; an error only when a cluster read fails.
  Result<Bytes> readDir(std::uint32_t first) const;
  // Exactly `size` bytes from consecutive clusters starting at `first`.
  Result<Bytes> readContiguous(std::uint32_t first, std::int64_t size) const;
  // Parts of the same file, read as readContiguous reads it and refused the same way, except
  // that no size is too large: only the parts asked for are read. The volume must outlive it.
  RangeReader contiguousRanges(std::uint32_t first, std::uint64_t size) const;
  // Every deleted file of a relevant kind under the root, depth first in entry order, each
  // told to `report` as it is added. Fails only when the root directory cannot be read.
  Result<std::vector<Item>> scanDeleted(ScanReport& report, const ScanTuning& tuning = {}) const;
};

// Opens the FAT32 volume located by the volume search; fails with "invalid FAT32 BPB".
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
