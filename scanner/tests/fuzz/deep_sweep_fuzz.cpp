// The deep scan over a sparse volume of any of the three filesystems: the normal scan, then the
// sweep with its orphaned directories, old MFT records and carving. Only the volume's first
// 4 MiB are swept, so one input stays quick whatever length it claims.
#include <algorithm>
#include <vector>

#include "fs/deep_sweep.h"
#include "fs/exfat_volume.h"
#include "fs/fat32_volume.h"
#include "fs/ntfs_volume.h"
#include "disk/raw_reader.h"
#include "disk/volume_locator.h"
#include "scan/scan_state_report.h"
#include "sparse_image.h"

namespace {

constexpr std::uint64_t sweptBytes = 4u << 20;

template <class Volume, class MakeSweep>
void sweep(vantrel::Device& disk, vantrel::Result<Volume> fs, std::uint64_t length,
           MakeSweep&& makeSweep) {
  if (!fs) return;
  std::vector<vantrel::FoundFile> reported;
  vantrel::ScanTuning tuning;
  tuning.reported = &reported;
  vantrel::StandaloneScanState live;
  auto items = fs->scanDeleted(live.report, tuning);
  if (!items) return;
  auto volume = makeSweep(*fs, length);
  if (volume) vantrel::deepSweep(disk, *volume, reported, length, *items, live.report, 0, tuning);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantrel;
  fuzz::SparseDevice disk(data, size);
  std::array<std::uint8_t, bootSectorSize> boot{};
  if (!rawReadAt(disk, boot, 0)) return 0;
  const std::optional<locatedVolume> volume = classifyBoot(boot, 0);
  if (!volume) return 0;
  const std::uint64_t length = std::min(disk.length(), sweptBytes);
  if (volume->filesystem == "FAT32") {
    sweep(disk, newFat32FS(disk, *volume), length, fat32SweepVolume);
  } else if (volume->filesystem == "exFAT") {
    sweep(disk, newExfatFS(disk, *volume), length, exfatSweepVolume);
  } else {
    sweep(disk, newNTFS(disk, *volume), length, ntfsSweepVolume);
  }
  return 0;
}
