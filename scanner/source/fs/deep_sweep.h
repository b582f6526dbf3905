#pragma once
// The deep scan's sweep: after the normal scan, one sequential pass in large reads over the
// volume's clusters, finding what survives a quick format or a lost FAT or root directory:
// files named by orphaned directories or old MFT records (one SweepVolume per filesystem says
// how to recognise them), and files of every kind the program judges that start at any sector
// of the free clusters no named file claims (an earlier filesystem's clusters need not be this
// one's), carved to the end their own structure gives. Every candidate goes through the
// candidate procedure; one whose data lies ahead in the volume is judged from the sweep's own
// bytes when the sweep gets there, so every byte is read about once.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "disk/device.h"
#include "fs/found_files.h"
#include "fs/scan_tuning.h"
#include "validate/candidate.h"
#include "validate/item.h"
#include "validate/scan_report.h"

namespace vantrel {

inline constexpr std::string_view deepDefaultNote = "格式化或目录丢失后找到的记录；按原位置尝试验证";
// The sweep reads the volume in pieces of this size.
inline constexpr std::size_t sweepReadBytes = 4u << 20;

// A file named by an orphaned directory or an old MFT record.
struct OrphanFile {
  std::string name;
  FoundFile where;          // first cluster, recorded size, the clusters it claims
  bool contiguous = false;  // its data is `size` bytes from the first cluster on
  // The filesystem's own reading, for data the sweep has passed; valid while the volume lives.
  DataReader read;
  // The same reading, by parts (a video's index and frames).
  RangeReader readRanges;
};

// What the sweep needs of one filesystem. Clusters are numbered as the volume numbers them;
// the swept area holds `clusterCount` clusters from `firstCluster` at disk offset `areaStart`.
class SweepVolume {
 public:
  virtual ~SweepVolume() = default;
  std::int64_t areaStart = 0;
  std::uint64_t clusterSize = 0;
  std::uint64_t firstCluster = 0;
  std::uint64_t clusterCount = 0;
  // Why no cluster counts as free: the allocation map could not be read or does not fit the
  // volume. Empty when the map was read.
  std::string allocationUnknown;
  // The allocation map could not be read and what is in use was rebuilt from the live files'
  // own cluster lists (the scan's warning says so).
  bool allocationRebuilt = false;

  // The current filesystem does not use the cluster.
  virtual bool clusterFree(std::uint64_t cluster) const = 0;
  // A cluster in use that is looked at all the same (never carved from).
  virtual bool inspectAlso(std::uint64_t) const { return false; }
  // Looks at cluster `cluster` (free, or one inspectAlso names); `bytes` begin with it and hold at least one cluster (or up
  // to the volume's end) and often more. Clusters come in ascending order; `following` says
  // the cluster before this one was looked at too.
  virtual void inspect(std::uint64_t cluster, ByteView bytes, bool following,
                       std::vector<OrphanFile>& found) = 0;
};

// Sweeps `volume` on `disk` (of `diskSize` bytes, 0 when unknown), appending to `items`, which
// holds the normal scan's items; `reported` are the files that scan reported. Items and the
// sweep's position go to `report`, the progress rising from `fromProgress`, where the normal
// scan left it.
void deepSweep(Device& disk, SweepVolume& volume, const std::vector<FoundFile>& reported,
               std::uint64_t diskSize, std::vector<Item>& items, ScanReport& report,
               std::int64_t fromProgress, const ScanTuning& tuning);

// The sweep volumes of the three filesystems; defined beside each one's orphan finder.
struct fat32FS;
struct exfatFS;
struct ntfsFS;
std::unique_ptr<SweepVolume> fat32SweepVolume(const fat32FS& fs, std::uint64_t diskSize);
std::unique_ptr<SweepVolume> exfatSweepVolume(const exfatFS& fs, std::uint64_t diskSize);
std::unique_ptr<SweepVolume> ntfsSweepVolume(const ntfsFS& fs, std::uint64_t diskSize);

}  // namespace vantrel
