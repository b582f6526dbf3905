#pragma once
// The body shared by the three scanner targets: the input is a sparse volume (sparse_image.h)
// whose boot sector is its first sector; when the boot sector is of the wanted filesystem,
// the volume is opened and its deleted files scanned. The verdict step is replaced by
// verdict_stub.cpp, so the time goes into the scanner's own parsing and reading.
#include <array>
#include <string_view>

#include "disk/raw_reader.h"
#include "disk/volume_locator.h"
#include "scan/scan_state_report.h"
#include "sparse_image.h"

namespace vantrel::fuzz {

template <class Open>
void scanSparseVolume(const std::uint8_t* data, std::size_t size, std::string_view filesystem,
                      Open&& open) {
  SparseDevice disk(data, size);
  std::array<std::uint8_t, bootSectorSize> boot{};
  if (!rawReadAt(disk, boot, 0)) return;
  const std::optional<locatedVolume> volume = classifyBoot(boot, 0);
  if (!volume || volume->filesystem != filesystem) return;
  auto fs = open(disk, *volume);
  if (!fs) return;
  StandaloneScanState live;
  (void)fs->scanDeleted(live.report);
}

}  // namespace vantrel::fuzz
