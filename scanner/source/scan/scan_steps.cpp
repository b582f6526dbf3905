#include "scan/scan_steps.h"

#include <algorithm>
#include <functional>
#include <set>

#include "disk/gone_watch.h"
#include "disk/raw_reader.h"
#include "disk/volume_locator.h"
#include "fs/deep_sweep.h"
#include "fs/exfat_volume.h"
#include "fs/fat32_volume.h"
#include "fs/ntfs_volume.h"
#include "scan/scan_job.h"
#include "validate/candidate.h"

namespace vantrel {
namespace {

// A report passed on to another whole, except its progress, which each kind draws into a part of
// the bar.
class ProgressDrawnInto : public ScanReport {
 public:
  explicit ProgressDrawnInto(ScanReport& report) : report_(report) {}
  void itemAdded(const Item& item, std::size_t listLength) override {
    report_.itemAdded(item, listLength);
  }
  bool mayStorePreview() const override { return report_.mayStorePreview(); }
  void progress(std::string phase, std::int64_t percent) override {
    report_.progress(std::move(phase), drawn(percent));
  }
  void gap(ScanGap kind, std::uint64_t count) override { report_.gap(kind, count); }

 private:
  virtual std::int64_t drawn(std::int64_t percent) = 0;
  ScanReport& report_;
};

// The normal scan of a deep scan: its progress (12 to 70 when it reports any) is drawn into
// 12 to 30, leaving the sweep, which reads the whole volume, the larger share of the bar.
class NormalScanOfDeep final : public ProgressDrawnInto {
 public:
  using ProgressDrawnInto::ProgressDrawnInto;

 private:
  std::int64_t drawn(std::int64_t percent) override {
    constexpr std::int64_t from = 12, to = 70, share = 18;
    return percent > from ? from + (std::min(percent, to) - from) * share / (to - from) : percent;
  }
};

// One volume of several: its scanner's progress, 12 to 71 as if it were alone, drawn into its
// share of that span, the volumes taking their turns in order.
class VolumeShare final : public ProgressDrawnInto {
 public:
  VolumeShare(ScanReport& report, std::size_t index, std::size_t count)
      : ProgressDrawnInto(report),
        index_(static_cast<std::int64_t>(index)),
        count_(static_cast<std::int64_t>(count)) {}
  // The last progress the volume's scanner gave, as if it were alone.
  std::int64_t lastProgress() const { return last_; }

 private:
  std::int64_t drawn(std::int64_t percent) override {
    constexpr std::int64_t from = 12, to = 71;
    last_ = percent;
    return from + ((std::clamp(percent, from, to) - from) + (to - from) * index_) / count_;
  }
  std::int64_t index_, count_;
  std::int64_t last_ = 12;
};

// runScanner over `report`, whose progress now is `progressNow`'s, the items following `listed`.
Result<std::vector<Item>> scanVolume(Device& disk, const locatedVolume& volume, ScanReport& report,
                                     const std::function<std::int64_t()>& progressNow,
                                     const ScanTuning& plainTuning, bool deep,
                                     std::uint64_t diskSize, std::vector<Item> listed) {
  auto prefixed = [](std::string_view prefix, const Error& e) {
    return fail(std::string(prefix) + e.text());
  };
  std::vector<FoundFile> reported;
  ScanTuning tuning = plainTuning;
  if (deep) tuning.reported = &reported;
  NormalScanOfDeep normalOfDeep(report);
  ScanReport& normal = deep ? static_cast<ScanReport&>(normalOfDeep) : report;
  auto sweep = [&](Result<std::vector<Item>> items, std::unique_ptr<SweepVolume> volume) {
    if (!items || !volume) return items;
    if (tuning.notices && !volume->allocationUnknown.empty()) {
      tuning.notices->push_back("deep sweep: no cluster counted as free (" +
                                volume->allocationUnknown + ")");
    }
    if (volume->allocationRebuilt) report.gap(ScanGap::rebuiltBitmap, 1);
    // The sweep's progress rises from where the scanner left it.
    deepSweep(disk, *volume, reported, diskSize, *items, report, progressNow(), tuning);
    return items;
  };
  // A deep scan whose root folder cannot be read still sweeps the volume; the user is told
  // that the folders were not walked. The sweep's items then follow the earlier volumes' ones,
  // kept aside for it: the failed walk took the list with it.
  auto keptForTheSweep = [&] { return deep ? listed : std::vector<Item>{}; };
  auto walked = [&](Result<std::vector<Item>> items,
                    std::vector<Item> before) -> Result<std::vector<Item>> {
    if (items || !deep) return items;
    if (tuning.notices)
      tuning.notices->push_back("root folder unreadable: " + items.error().text());
    report.gap(ScanGap::unreadableRoot, 1);
    return before;
  };
  if (volume.filesystem == "NTFS") {
    auto fs = newNTFS(disk, volume.base, volume.boot);
    if (!fs) return prefixed("NTFS 参数解析失败：", fs.error());
    auto items = fs->scanDeleted(normal, tuning, std::move(listed));
    return deep ? sweep(std::move(items), ntfsSweepVolume(*fs, diskSize)) : items;
  }
  if (volume.filesystem == "FAT32" || volume.filesystem == "FAT16" ||
      volume.filesystem == "FAT12") {
    auto fs = newFat32FS(disk, volume);
    if (!fs) return prefixed(volume.filesystem + " 参数解析失败：", fs.error());
    // The walk and the sweep may meet the same FAT block that no copy gives: told once.
    std::set<std::int64_t> lostFatBlocks;
    fs->lostFatBlocks = &lostFatBlocks;
    std::vector<Item> before = keptForTheSweep();
    auto items = walked(fs->scanDeleted(normal, tuning, std::move(listed)), std::move(before));
    if (items && deep) items = sweep(std::move(items), fat32SweepVolume(*fs, diskSize));
    if (!lostFatBlocks.empty()) report.gap(ScanGap::unreadableFatBlock, lostFatBlocks.size());
    if (!items) return prefixed(volume.filesystem + " 目录扫描失败：", items.error());
    return items;
  }
  if (volume.filesystem == "exFAT") {
    auto fs = newExfatFS(disk, volume);
    if (!fs) return prefixed("exFAT 参数解析失败：", fs.error());
    std::vector<Item> before = keptForTheSweep();
    auto items = walked(fs->scanDeleted(normal, tuning, std::move(listed)), std::move(before));
    if (!items) return prefixed("exFAT 目录扫描失败：", items.error());
    return deep ? sweep(std::move(items), exfatSweepVolume(*fs, diskSize)) : items;
  }
  return fail(std::string(noFilesystemFound));  // the locator gives only the names above
}

}  // namespace

Result<std::vector<Item>> runScanner(Device& disk, const locatedVolume& volume,
                                     ScanStateReport& report, const ScanTuning& tuning, bool deep,
                                     std::uint64_t diskSize) {
  return scanVolume(disk, volume, report,
                    [&] { return report.read([](const ScanState& s) { return s.Progress; }); },
                    tuning, deep, diskSize, {});
}

std::string filesystemLine(const std::vector<locatedVolume>& volumes) {
  std::string line;
  for (const locatedVolume& volume : volumes) {
    if (!line.empty()) line += " + ";
    line += volume.filesystem;
  }
  return line;
}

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

std::optional<CompletedScan> scanAndPublish(const Drive& drive, ScanStateReport& report,
                                            const ScanTuning& tuning, const DiskLayer& layer,
                                            bool deep) {
  auto opened = openDeviceReadOnly(drive.DeviceID);
  if (!opened) {
    finishErr(report, std::string(openFailedPrefix) + opened.error().text());
    return std::nullopt;
  }
  // From here the disk is closed on every way out: it lives in this pointer, or in the result.
  std::unique_ptr<Device> disk = std::move(*opened);
  if (layer) disk = layer(std::move(disk));
  auto watched = std::make_unique<GoneWatch>(std::move(disk));
  GoneWatch& watch = *watched;
  disk = std::move(watched);
  // A disk that went away ends the scan as a failure, whatever the steps made of their failed
  // reads (a folder given up, a file that could not be verified).
  auto failedAsGone = [&] {
    const std::optional<Error> gone = watch.gone();
    if (gone) finishErr(report, std::string(diskGonePrefix) + gone->text());
    return gone.has_value();
  };

  auto found = findVolumes(*disk, drive.Size, deep);
  if (failedAsGone()) return std::nullopt;
  if (!found) {
    finishErr(report, found.error().text());
    return std::nullopt;
  }
  const std::vector<locatedVolume>& volumes = found->volumes;
  const std::string filesystems = filesystemLine(volumes);
  report.update([&](ScanState& s) {
    s.Filesystem = filesystems;
    s.Phase = phaseLocated(filesystems);
    s.Progress = 12;
  });

  // The volumes in turn, each one's items following the last's within the one list; a volume
  // that fails costs its own items only. The scan fails when none could be scanned.
  std::optional<std::vector<Item>> items;
  std::optional<Error> firstFailure;
  std::uint64_t unscanned = found->missed;
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    VolumeShare share(report, i, volumes.size());
    ScanReport& volumeReport = volumes.size() == 1 ? static_cast<ScanReport&>(report) : share;
    auto progressNow = [&] {
      return volumes.size() == 1 ? report.read([](const ScanState& s) { return s.Progress; })
                                 : share.lastProgress();
    };
    auto scanned = scanVolume(*disk, volumes[i], volumeReport, progressNow, tuning, deep,
                              drive.Size, items.value_or(std::vector<Item>{}));
    if (failedAsGone()) return std::nullopt;
    if (scanned) {
      items = std::move(*scanned);
    } else {
      ++unscanned;
      if (!firstFailure) firstFailure = scanned.error();
    }
  }
  if (!items) {
    finishErr(report, firstFailure->text());
    return std::nullopt;
  }
  report.gap(ScanGap::unscannedVolume, unscanned);
  report.gap(ScanGap::unreadableSector, watch.unreadableBlocks() * static_cast<std::uint64_t>(rawAlignment / 512));
  report.progress(std::string(phaseVerifying), 72);

  sortItems(*items);
  // The scanners stop adding at 5000 items; the cut only guards that promise.
  if (items->size() > maxItemsPerScan) items->resize(maxItemsPerScan);
  const ItemCounts counts = countItems(*items);

  CompletedScan done{std::move(disk), {}};
  report.update([&](ScanState& s) {
    if (items->empty()) {
      s.Items.reset();  // a scan without findings publishes no list (JSON null)
    } else {
      s.Items = std::move(*items);
    }
    s.Found = counts.found;
    s.Verified = counts.verified;
    s.Previewable = counts.previewable;
    s.Damaged = counts.damaged;
    s.Progress = 100;
    s.Phase = std::string(phaseComplete);
    s.Running = false;
    s.Done = true;
    done.published = s;
  });
  return done;
}

}  // namespace vantrel
