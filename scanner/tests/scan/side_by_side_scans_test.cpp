// Two scans of different fixture images at the same time in one process, each reporting into a
// state of its own: each must give exactly what it gives alone, and its live counters, its
// thumbnail limit and its phase must be its own. The FAT32 demo card alone reaches the limit of
// 60 thumbnails, so a limit shared with the NTFS scan would cost that scan its thumbnails.
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/app.h"
#include "disk/device.h"
#include "disk/volume_locator.h"
#include "fixture_images.h"
#include "image_scan.h"
#include "scan/scan_state_report.h"
#include "scan/scan_steps.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

const fs::path kImages[] = {test::fixtureDir() / "demo" / "demo-sd.img",
                            test::fixtureDir() / "ntfs" / "ntfs-mbr.img"};

std::string fileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Thumbnail names differ from run to run; what each item shows is its thumbnail's bytes,
// here by their hash.
std::vector<Item> withThumbnailBytes(std::vector<Item> items) {
  for (Item& item : items) {
    if (item.Preview.empty()) continue;
    const std::string name = item.Preview.substr(item.Preview.rfind('/') + 1);
    item.Preview = "bytes " + std::to_string(std::hash<std::string>{}(fileText(runDir() / name)));
  }
  return items;
}

// Runs one function per image, all at once, each on a thread of its own. (Not std::latch: the
// MinGW build's libstdc++ waits on it without futexes and can miss the last arrival.)
template <typename Result>
std::vector<Result> sideBySide(const std::function<Result(const fs::path&)>& run) {
  std::vector<Result> results(std::size(kImages));
  std::mutex mutex;
  std::condition_variable allArrived;
  std::size_t arrived = 0;
  std::vector<std::jthread> threads;
  for (std::size_t i = 0; i < std::size(kImages); ++i) {
    threads.emplace_back([&, i] {
      {
        std::unique_lock lock(mutex);
        if (++arrived == std::size(kImages)) allArrived.notify_all();
        allArrived.wait(lock, [&] { return arrived == std::size(kImages); });
      }
      results[i] = run(kImages[i]);
    });
  }
  threads.clear();  // joins
  return results;
}

class SideBySideScans : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const fs::path& image : kImages) ASSERT_TRUE(fs::exists(image)) << image;
    // One run folder for both: thumbnail names never repeat within the process.
    run_ = fs::temp_directory_path() / ("vantrel-side-by-side-" + std::to_string(::getpid()));
    fs::create_directories(run_);
    setRunDir(run_);
  }
  void TearDown() override {
    setRunDir({});
    fs::remove_all(run_);
  }
  fs::path run_;
};

// What the scanner of one volume leaves: its items and the state it reported into.
struct VolumeScan {
  std::vector<Item> items;
  ScanState live;
};

VolumeScan scanVolume(const fs::path& image) {
  auto disk = openDeviceReadOnly(image.string());
  if (!disk) return {};
  auto volume = findFilesystemBoot(**disk, fs::file_size(image));
  if (!volume) return {};
  StandaloneScanState scan;
  auto items = runScanner(**disk, *volume, scan.report, fastScanTuning());
  if (!items) return {};
  return {withThumbnailBytes(std::move(*items)), scan.report.snapshot()};
}

TEST_F(SideBySideScans, EachScannerKeepsItsOwnItemsCountersLimitAndPhase) {
  std::vector<VolumeScan> alone;
  for (const fs::path& image : kImages) alone.push_back(scanVolume(image));
  ASSERT_EQ(countItems(alone[0].items).previewable, 60) << "the demo card reaches the limit";
  ASSERT_GT(countItems(alone[1].items).previewable, 0);

  const std::vector<VolumeScan> together = sideBySide<VolumeScan>(scanVolume);
  for (std::size_t i = 0; i < std::size(kImages); ++i) {
    SCOPED_TRACE(kImages[i].filename().string());
    ASSERT_FALSE(together[i].items.empty());
    EXPECT_EQ(itemsJson(together[i].items), itemsJson(alone[i].items));
    const ItemCounts counts = countItems(together[i].items);
    const ScanState& live = together[i].live;
    EXPECT_EQ(live.Found, counts.found);
    EXPECT_EQ(live.Verified, counts.verified);
    EXPECT_EQ(live.Previewable, counts.previewable);
    EXPECT_EQ(live.Damaged, counts.damaged);
    EXPECT_EQ(live.Phase, alone[i].live.Phase);
    EXPECT_EQ(live.Progress, alone[i].live.Progress);
  }
  EXPECT_TRUE(together[1].live.Phase.starts_with("正在扫描 NTFS MFT：")) << together[1].live.Phase;
  EXPECT_TRUE(together[0].live.Phase.starts_with("正在扫描 FAT32 文件夹：已读 ")) << together[0].live.Phase;
}

// The whole disk part of the job: the published state, thumbnails as their bytes.
ScanState publishedScan(const fs::path& image) {
  StandaloneScanState scan;
  test::scanImage(image, scan);
  ScanState published = scan.report.snapshot();
  if (published.Items) published.Items = withThumbnailBytes(std::move(*published.Items));
  return published;
}

TEST_F(SideBySideScans, EachJobPublishesWhatItPublishesAlone) {
  std::vector<std::string> alone;
  for (const fs::path& image : kImages) alone.push_back(scanStateJson(publishedScan(image)));

  const std::vector<ScanState> together = sideBySide<ScanState>(publishedScan);
  for (std::size_t i = 0; i < std::size(kImages); ++i) {
    SCOPED_TRACE(kImages[i].filename().string());
    EXPECT_TRUE(together[i].Done);
    EXPECT_EQ(together[i].Error, "");
    EXPECT_EQ(together[i].Device, kImages[i].filename().string());
    EXPECT_EQ(scanStateJson(together[i]), alone[i]);
  }
  EXPECT_EQ(together[0].Filesystem, "FAT32");
  EXPECT_EQ(together[1].Filesystem, "NTFS");
}

}  // namespace
}  // namespace vantrel
