// The FAT16 and FAT12 scanner over a sparse volume (sparse_image.h) whose first sector is the
// boot sector: the fixed-root BPB, the root region, 12- and 16-bit chains, directories and data
// reads; then the deep sweep over the volume's first 4 MiB (orphaned directories, the FAT read
// as an allocation map, carving). The verdict step is verdict_stub.cpp's.
#include <algorithm>
#include <array>
#include <vector>

#include "disk/raw_reader.h"
#include "disk/volume_locator.h"
#include "fs/deep_sweep.h"
#include "fs/fat32_volume.h"
#include "scan/scan_state_report.h"
#include "sparse_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantrel;
  constexpr std::uint64_t sweptBytes = 4u << 20;
  fuzz::SparseDevice disk(data, size);
  std::array<std::uint8_t, bootSectorSize> boot{};
  if (!rawReadAt(disk, boot, 0)) return 0;
  const std::optional<locatedVolume> volume = classifyBoot(boot, 0);
  if (!volume || (volume->filesystem != "FAT16" && volume->filesystem != "FAT12")) return 0;
  const Result<fat32FS> fs = newFat32FS(disk, *volume);
  if (!fs) return 0;
  std::vector<FoundFile> reported;
  ScanTuning tuning;
  tuning.reported = &reported;
  StandaloneScanState live;
  Result<std::vector<Item>> items = fs->scanDeleted(live.report, tuning);
  if (!items) return 0;
  const std::uint64_t length = std::min(disk.length(), sweptBytes);
  const std::unique_ptr<SweepVolume> sweep = fat32SweepVolume(*fs, length);
  deepSweep(disk, *sweep, reported, length, *items, live.report, 0, tuning);
  return 0;
}
