// The deep scan over a sparse volume of any of the filesystems (FAT12, FAT16, FAT32, exFAT,
// NTFS): the normal scan, then the sweep with its orphaned directories, old MFT records and
// carving. Only the volume's first 4 MiB are swept, so one input stays quick whatever length it
// claims. The disk is in trouble as the input says: sector records whose index has its top bit
// set mark the 4 KiB block holding that sector as unreadable, and the top 16 bits of the length,
// when not 0, make the disk go away after that many 64 KiB were read.
#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "fs/deep_sweep.h"
#include "fs/exfat_volume.h"
#include "fs/fat32_volume.h"
#include "fs/ntfs_volume.h"
#include "disk/gone_watch.h"
#include "disk/raw_reader.h"
#include "disk/volume_locator.h"
#include "scan/scan_state_report.h"
#include "sparse_image.h"

namespace {

constexpr std::uint64_t sweptBytes = 4u << 20;
constexpr std::uint32_t badMark = 0x80000000u;

class TroubledInput final : public vantrel::Device {
 public:
  TroubledInput(const std::uint8_t* data, std::size_t size) : sparse_(data, size) {
    if (size < 8) return;
    goneAfter_ = (vantrel::le64(vantrel::ByteView(data, size), 0) >> 48) << 16;
    for (std::size_t at = 8; at + 4 + 512 <= size; at += 4 + 512) {
      const std::uint32_t index = vantrel::le32(vantrel::ByteView(data, size), at);
      if (index & badMark) bad_.insert((index & ~badMark) / 8);
    }
  }
  std::uint64_t length() const { return sparse_.length(); }
  vantrel::PositionalRead readAt(std::span<std::uint8_t> buffer, std::int64_t offset) override {
    if (goneAfter_ != 0 && delivered_ >= goneAfter_) {
      return {0, vantrel::Error::deviceGone("No such device")};
    }
    const auto first = static_cast<std::uint64_t>(std::max<std::int64_t>(offset, 0)) / 4096;
    const std::uint64_t last = (static_cast<std::uint64_t>(std::max<std::int64_t>(offset, 0)) +
                                std::max<std::size_t>(buffer.size(), 1) - 1) / 4096;
    auto it = bad_.lower_bound(first);
    if (it != bad_.end() && *it <= last) return {0, vantrel::Error::message("Input/output error")};
    vantrel::PositionalRead read = sparse_.readAt(buffer, offset);
    delivered_ += read.count;
    return read;
  }

 private:
  vantrel::fuzz::SparseDevice sparse_;
  std::set<std::uint64_t> bad_;
  std::uint64_t goneAfter_ = 0;
  std::uint64_t delivered_ = 0;
};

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
  auto owned = std::make_unique<TroubledInput>(data, size);
  const std::uint64_t diskLength = owned->length();
  GoneWatch disk(std::move(owned));
  std::array<std::uint8_t, bootSectorSize> boot{};
  if (!rawReadAt(disk, boot, 0)) return 0;
  const std::optional<locatedVolume> volume = classifyBoot(boot, 0);
  if (!volume) return 0;
  const std::uint64_t length = std::min(diskLength, sweptBytes);
  if (volume->filesystem == "FAT32" || volume->filesystem == "FAT16" ||
      volume->filesystem == "FAT12") {
    sweep(disk, newFat32FS(disk, *volume), length, fat32SweepVolume);
  } else if (volume->filesystem == "exFAT") {
    sweep(disk, newExfatFS(disk, *volume), length, exfatSweepVolume);
  } else {
    sweep(disk, newNTFS(disk, *volume), length, ntfsSweepVolume);
  }
  return 0;
}
