#pragma once
// The part of a scan that reads the disk, shared by the scan job and the headless command:
// open the disk read-only, locate the volume, run its scanner, order and count the items and
// publish them into the scan state behind the report. Failures end in finishErr.
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "disk/device.h"
#include "disk/drive.h"
#include "disk/volume_locator.h"
#include "fs/scan_tuning.h"
#include "scan/scan_state.h"
#include "scan/scan_state_report.h"
#include "validate/item.h"

namespace vantrel {

inline constexpr std::string_view phaseIdentifying = "正在识别文件系统…";
inline constexpr std::string_view phaseVerifying = "正在验证图片和文档结构…";
inline constexpr std::string_view phaseComplete = "扫描完成";
inline constexpr std::string_view phaseFailed = "扫描失败";
inline constexpr std::string_view openFailedPrefix = "无法只读打开磁盘：";
inline constexpr std::string_view diskGonePrefix = "磁盘已停止响应，扫描未完成：";

// The phase once the volume is located: "已识别 <filesystem>，正在查找已删除目录项…".
std::string phaseLocated(std::string_view filesystem);

// A completed scan: the disk is still open (the caller closes it after its last step) and
// `published` is the copy of the scan state taken in the same hold of the lock that published
// the result.
struct CompletedScan {
  std::unique_ptr<Device> disk;
  ScanState published;
};

// Puts a layer over the opened disk (the headless command counts and logs reads with it).
using DiskLayer = std::function<std::unique_ptr<Device>(std::unique_ptr<Device>)>;

// Runs the disk part of the scan of `drive` (its DeviceID is the path opened read-only),
// reporting into `report`. Nothing when the scan failed; the failure is then recorded in the
// state. `tuning` changes how fast the scan goes, never what it finds. `deep` adds the sweep
// of the whole volume for what a format or a lost directory left behind, and lets the volume
// search go on over the whole disk. Every volume the search finds is scanned in turn, their
// items in one list under its limits; one that cannot be opened or walked while another was
// scanned, or a partition of a volume's type where none was found, is an unscanned volume in
// the warning. The scan fails when no volume could be scanned, with the first one's failure.
std::optional<CompletedScan> scanAndPublish(const Drive& drive, ScanStateReport& report,
                                            const ScanTuning& tuning = fastScanTuning(),
                                            const DiskLayer& layer = {}, bool deep = false);

// Opens the located volume and runs its filesystem's scanner, which reports into `report`. A
// failure's text has the prefix that tells the user which stage failed; the failed scanner's
// items are dropped, the live counters it raised stay. With `deep`, the volume's sweep (over
// a disk of `diskSize` bytes, 0 when unknown) follows the scanner and adds to its items.
Result<std::vector<Item>> runScanner(Device& disk, const locatedVolume& volume,
                                     ScanStateReport& report, const ScanTuning& tuning,
                                     bool deep = false, std::uint64_t diskSize = 0);

// The file-system line of the volumes found: their names joined by " + " ("FAT32 + NTFS"); a
// single volume's name alone.
std::string filesystemLine(const std::vector<locatedVolume>& volumes);

// The state a scan starts from: running, the drive's model, the identifying phase, progress 3,
// counters 0, no items, started now.
ScanState initialScanState(std::string_view model);

// Stable order: status rank, then the name's bytes.
void sortItems(std::vector<Item>& items);

struct ItemCounts {
  std::int64_t found = 0;
  std::int64_t verified = 0;
  std::int64_t previewable = 0;
  std::int64_t damaged = 0;
};
ItemCounts countItems(const std::vector<Item>& items);

}  // namespace vantrel
