// The NTFS scanner over a sparse volume: boot sector, directories or records, data reads.
#include "fs/ntfs_volume.h"
#include "scan_volume_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vantrel::fuzz::scanSparseVolume(data, size, "NTFS",
                                  [](vantrel::Device& disk, const vantrel::locatedVolume& volume) {
                                    return vantrel::newNTFS(disk, volume);
                                  });
  return 0;
}
