#include "scan/scan_steps.h"

#include <algorithm>
#include <mutex>

#include "disk/volume_locator.h"
#include "fs/deep_sweep.h"
#include "fs/exfat_volume.h"
#include "fs/fat32_volume.h"
#include "fs/ntfs_volume.h"
#include "scan/scan_job.h"
#include "validate/candidate.h"

namespace vantrel {
namespace {

// Each filesystem's scanner, with the prefixes that tell the user which stage failed. A failed
// scanner's items are dropped; the live counters it raised stay.
// With `deep`, the volume's sweep follows the scanner and adds to its items.
Result<std::vector<Item>> runScanner(Device& disk, const locatedVolume& volume,
                                     const ScanTuning& plainTuning, bool deep,
                                     std::uint64_t diskSize) {
  auto prefixed = [](std::string_view prefix, const Error& e) {
    return fail(std::string(prefix) + e.text());
  };
  std::vector<FoundFile> reported;
  ScanTuning tuning = plainTuning;
  if (deep) tuning.reported = &reported;
  auto sweep = [&](Result<std::vector<Item>> items, std::unique_ptr<SweepVolume> volume) {
    if (items && volume) deepSweep(disk, *volume, reported, diskSize, *items, tuning);
    return items;
  };
  if (volume.filesystem == "NTFS") {
    auto fs = newNTFS(disk, volume.base, volume.boot);
    if (!fs) return prefixed("NTFS 参数解析失败：", fs.error());
    auto items = fs->scanDeleted(tuning);
    return deep ? sweep(std::move(items), ntfsSweepVolume(*fs, diskSize)) : items;
  }
  if (volume.filesystem == "FAT32") {
    auto fs = newFat32FS(disk, volume);
    if (!fs) return prefixed("FAT32 参数解析失败：", fs.error());
    auto items = fs->scanDeleted(tuning);
    if (!items) return prefixed("FAT32 目录扫描失败：", items.error());
    return deep ? sweep(std::move(items), fat32SweepVolume(*fs, diskSize)) : items;
  }
  if (volume.filesystem == "exFAT") {
    auto fs = newExfatFS(disk, volume);
    if (!fs) return prefixed("exFAT 参数解析失败：", fs.error());
    auto items = fs->scanDeleted(tuning);
    if (!items) return prefixed("exFAT 目录扫描失败：", items.error());
    return deep ? sweep(std::move(items), exfatSweepVolume(*fs, diskSize)) : items;
  }
  return fail(std::string(noFilesystemFound));  // the locator gives only the three names
}

}  // namespace

std::string phaseLocated(std::string_view filesystem) {
  return "已识别 " + std::string(filesystem) + "，正在查找已删除目录项…";
}

ScanState initialScanState(std::string_view model) {
  ScanState s;
  s.Running = true;
  s.Device = std::string(model);
  s.Phase = std::string(phaseIdentifying);
  s.Progress = 3;
  s.StartedAt = std::chrono::steady_clock::now();
  return s;
}

void sortItems(std::vector<Item>& items) {
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    const int ra = statusRank(a.Status);
    const int rb = statusRank(b.Status);
    if (ra != rb) return ra < rb;
    return a.Name < b.Name;  // std::string compares as unsigned bytes
  });
}

ItemCounts countItems(const std::vector<Item>& items) {
  ItemCounts c;
  for (const Item& item : items) {
    ++c.found;
    c.verified += item.Status == statusLikelyRecoverable;
    c.previewable += !item.Preview.empty();
    c.damaged += item.Status == statusSuspectedDamaged;
  }
  return c;
}

std::optional<CompletedScan> scanAndPublish(const Drive& drive, const ScanTuning& tuning,
                                            const DiskLayer& layer, bool deep) {
  auto opened = openDeviceReadOnly(drive.DeviceID);
  if (!opened) {
    finishErr(std::string(openFailedPrefix) + opened.error().text());
    return std::nullopt;
  }
  // From here the disk is closed on every way out: it lives in this pointer, or in the result.
  std::unique_ptr<Device> disk = std::move(*opened);
  if (layer) disk = layer(std::move(disk));

  auto volume = findFilesystemBoot(*disk, drive.Size);
  if (!volume) {
    finishErr(volume.error().text());
    return std::nullopt;
  }
  {
    std::unique_lock lock(stateMu);
    state.Filesystem = volume->filesystem;
    state.Phase = phaseLocated(volume->filesystem);
    state.Progress = 12;
  }

  auto items = runScanner(*disk, *volume, tuning, deep, drive.Size);
  if (!items) {
    finishErr(items.error().text());
    return std::nullopt;
  }
  {
    std::unique_lock lock(stateMu);
    state.Phase = std::string(phaseVerifying);
    state.Progress = 72;
  }

  sortItems(*items);
  // The scanners stop adding at 5000 items; the cut only guards that promise.
  if (items->size() > maxItemsPerScan) items->resize(maxItemsPerScan);
  const ItemCounts counts = countItems(*items);

  CompletedScan done{std::move(disk), {}};
  {
    std::unique_lock lock(stateMu);
    if (items->empty()) {
      state.Items.reset();  // a scan without findings publishes no list (JSON null)
    } else {
      state.Items = std::move(*items);
    }
    state.Found = counts.found;
    state.Verified = counts.verified;
    state.Previewable = counts.previewable;
    state.Damaged = counts.damaged;
    state.Progress = 100;
    state.Phase = std::string(phaseComplete);
    state.Running = false;
    state.Done = true;
    done.published = state;
  }
  return done;
}

}  // namespace vantrel
