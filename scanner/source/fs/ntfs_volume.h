#pragma once
// An opened NTFS volume: the geometry from the boot sector and the run list of the MFT, so
// that every file record is read through that list (a fragmented MFT reads correctly), and
// the reading of a file's data from its runs. Read-only; the disk is borrowed.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "common/error.h"
#include "disk/device.h"
#include "disk/read_ahead.h"
#include "disk/volume_locator.h"
#include "fs/ntfs_record.h"
#include "fs/scan_tuning.h"
#include "validate/file_ranges.h"
#include "validate/item.h"
#include "validate/scan_report.h"

namespace vantrel {

// What the reading of a record or of data says where the volume's own lists fail it, not the
// disk: the runs leave a gap or place a cluster before the volume, the record fails its fixup.
inline constexpr std::string_view ntfsRunlistGap = "runlist gap";
inline constexpr std::string_view ntfsNegativeLcn = "negative LCN";
inline constexpr std::string_view ntfsFixupFailed = "fixup failed";

// The disk could not read where it was asked (neither its end nor its absence, nor one of
// the volume's own failures above).
bool ntfsDiskReadFailure(const Error& error);

struct ntfsFS {
  Device* f = nullptr;            // borrowed from the scan job, never closed here
  std::int64_t base = 0;          // byte offset of the boot sector on the disk
  std::uint64_t bps = 0;          // bytes per sector
  std::uint64_t spc = 0;          // sectors per cluster
  std::uint64_t clusterSize = 0;  // bps * spc
  std::uint64_t mftLCN = 0;       // cluster of MFT record 0
  std::uint64_t mirrorLCN = 0;    // cluster of $MFTMirr, the copy of the first records; 0 none
  std::uint64_t recordSize = 0;   // bytes per MFT record, 512 to 65536
  std::vector<ntfsRun> mftRuns;   // runs of the MFT's own unnamed data attribute
  std::uint64_t mftSize = 0;      // bytes of MFT data
  // The window MFT records are read through during a fast scan; none (null) reads each
  // record on its own.
  ReadAhead* mftReads = nullptr;

  // The bytes [start, end) of the stream a run covers; a bound past 2^64 is held at
  // UINT64_MAX, so a run starting there lies after any offset.
  struct RunSpan {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
  };
  RunSpan runSpan(const ntfsRun& run) const;
  // Fills `buffer` with the bytes of a run-mapped stream from byte `offset` of the stream.
  Status readFromRuns(const std::vector<ntfsRun>& runs, std::uint64_t offset,
                      std::span<std::uint8_t> buffer, ReadAhead* window = nullptr) const;
  // MFT record number `index`, fixed up (its signature is not checked here). A record the
  // MFT cannot give is read from $MFTMirr when the mirror holds it (at least records 0 to 3).
  Result<Bytes> readRecord(std::uint64_t index) const;
  // The file's data, or the reason it is not read (the text becomes the item's note).
  Result<Bytes> readData(const ntfsDataAttr& attr) const;
  // Parts of the same data, refused as readData refuses it except that no size is too large:
  // only the parts asked for are read. The volume must outlive it.
  RangeReader dataRanges(const ntfsDataAttr& attr) const;
  // Every deleted file record of a relevant kind, in MFT order, at most 5000, each told to
  // `report` as it is added, and the walk's position as its phase every 250 records. Never
  // fails: unreadable records are skipped (and counted to `report`) and unreadable data
  // becomes the item's note. `listed` holds the items other volumes of the disk listed before:
  // the new ones follow them, within the one limit of the list.
  Result<std::vector<Item>> scanDeleted(ScanReport& report, const ScanTuning& tuning = {},
                                        std::vector<Item> listed = {}) const;

 private:
  // Record `index` from $MFTMirr into `record`: the first four from where the boot sector puts
  // the mirror, later ones only as far as $MFTMirr's own data says it reaches.
  Status readMirroredRecord(std::uint64_t index, std::span<std::uint8_t> record) const;
};

// Opens the volume whose 512-byte boot sector lies at byte `base` of the disk.
Result<ntfsFS> newNTFS(Device& disk, std::int64_t base,
                       std::span<const std::uint8_t, bootSectorSize> boot);
// Opens the volume the volume search found (its filesystem is NTFS).
Result<ntfsFS> newNTFS(Device& disk, const locatedVolume& volume);

}  // namespace vantrel
