#pragma once
// An opened exFAT volume and its deleted-entry scan. A deleted entry set keeps its stream
// extension, so the first cluster, the length and the contiguous flag of the data are known.
// Read-only; the disk is borrowed from the scan job.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/error.h"
#include "disk/device.h"
#include "disk/read_ahead.h"
#include "disk/volume_locator.h"
#include "fs/file_parts.h"
#include "fs/scan_tuning.h"
#include "validate/file_ranges.h"
#include "validate/item.h"
#include "validate/scan_report.h"

namespace vantrel {

inline constexpr std::string_view exfatDefaultNote = "目录项已删除，数据区仍需验证";
// What readFile says where the volume's own numbers fail it, not the disk.
inline constexpr std::string_view exfatInvalidAllocation = "invalid file allocation";
inline constexpr std::string_view exfatChainInvalid = "cluster chain invalid";
inline constexpr std::string_view exfatChainEndedEarly = "cluster chain ended early";
inline constexpr std::string_view exfatFileTooLarge = "文件超过 128 MB，MVP 暂不做完整结构验证";

// The disk could not read where it was asked (neither its end nor its absence, nor one of
// readFile's own refusals above).
bool exfatDiskReadFailure(const Error& error);

struct exfatFS {
  Device* f = nullptr;             // borrowed from the scan job, never closed here
  std::int64_t base = 0;           // byte offset of the boot sector on the disk
  std::uint64_t bps = 0;           // bytes per sector, 512 to 4096
  std::uint64_t spc = 0;           // sectors per cluster, a power of two
  std::uint64_t clusterSize = 0;   // bps * spc; UINT64_MAX when that exceeds 64 bits
  std::uint64_t fatOffset = 0;     // first sector of the FAT, from the volume's start
  std::uint64_t heapOffset = 0;    // first sector of the cluster heap, from the volume's start
  std::uint32_t clusterCount = 0;  // valid clusters are 2 .. clusterCount + 1
  std::uint32_t rootCluster = 0;
  // During a fast scan: windows the FAT and the directories are read through, and a file's
  // consecutive clusters read in one request. Without them every entry and cluster is read
  // on its own.
  ReadAhead* fatReads = nullptr;
  ReadAhead* dirReads = nullptr;
  bool dataInRuns = false;
  // Where the offsets of the FAT's 4 KiB blocks that cut a folder's chain are gathered, by the
  // walking thread only; whoever sets it tells the scan's report.
  std::set<std::int64_t>* lostFatBlocks = nullptr;

  // Byte offset of cluster `cluster` on the disk (end-of-file when it cannot lie on a disk).
  Result<std::int64_t> clusterOffset(std::uint32_t cluster) const;
  // The FAT entry of `cluster`.
  Result<std::uint32_t> nextCluster(std::uint32_t cluster) const;
  // The clusters of a directory's chain, concatenated (at most 4096; loops end at the repeat).
  Result<Bytes> readDir(std::uint32_t first) const;
  // Exactly `length` bytes of a file, cluster after cluster or along the FAT.
  Result<Bytes> readFile(std::uint32_t first, std::uint64_t length, bool contiguous) const;
  // Parts of the same file, along the same clusters and refused the same way, except that no
  // length is too large: only the parts asked for are read. The volume must outlive it.
  RangeReader fileRanges(std::uint32_t first, std::uint64_t length, bool contiguous) const;
  // Every deleted file of a relevant kind under the root, depth first in entry order, each
  // told to `report` as it is added, with the folders and (unless lostFatBlocks is set) the
  // FAT blocks it could not read. Fails only when the root directory cannot be read.
  // `listed` holds the items other volumes of the disk listed before: the new ones follow
  // them, within the one limit of the list.
  Result<std::vector<Item>> scanDeleted(ScanReport& report, const ScanTuning& tuning = {},
                                        std::vector<Item> listed = {}) const;

 private:
  // Where the file's bytes lie, planned along the clusters as readFile walks them.
  Result<std::vector<FileExtent>> fileExtents(std::uint32_t first, std::uint64_t length,
                                              bool contiguous) const;
  // readFile's bytes read run by run, or the read error the cluster-by-cluster read would meet
  // at the same bad block; nothing wherever that read could fail otherwise (a chain it would
  // find broken, clusters past the disk's end), so that it gives the exact error.
  std::optional<Result<Bytes>> readFileInRuns(std::uint32_t first, std::uint64_t length,
                                              bool contiguous) const;
};

// Opens the exFAT volume located by the volume search; fails with
// "invalid sector/cluster size".
Result<exfatFS> newExfatFS(Device& disk, const locatedVolume& volume);

// The name held by the file name entries of one set (32 bytes each, in set order), cut to
// `nameLength` units when that is shorter; 0x0000 and 0xFFFF units are dropped.
std::string utf16Name(const std::vector<ByteView>& nameEntries, std::uint8_t nameLength);

}  // namespace vantrel
