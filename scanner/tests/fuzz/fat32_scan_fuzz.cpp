// The FAT32 scanner over a sparse volume: boot sector, directories or records, data reads.
#include "fs/fat32_volume.h"
#include "scan_volume_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vantrel::fuzz::scanSparseVolume(data, size, "FAT32",
                                  [](vantrel::Device& disk, const vantrel::locatedVolume& volume) {
                                    return vantrel::newFat32FS(disk, volume);
                                  });
  return 0;
}
