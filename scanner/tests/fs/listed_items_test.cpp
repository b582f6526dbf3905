// Items other volumes of the disk listed before: each scanner's new items follow them within
// the one limit of 5000, and the found count it reports is the whole list's length.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "disk/volume_locator.h"
#include "fixture_images.h"
#include "fs/exfat_volume.h"
#include "fs/fat32_volume.h"
#include "fs/ntfs_volume.h"
#include "scan/scan_state_report.h"
#include "validate/item.h"

namespace vantrel {
namespace {

// Numbered names let the test see that earlier items keep both their place and their order.
std::vector<Item> listedBefore(std::size_t count) {
  std::vector<Item> items(count);
  for (std::size_t i = 0; i < count; ++i) items[i].Name = "earlier " + std::to_string(i);
  return items;
}

// Opens the volume by the name the locator gave it and hands the earlier items over to the scan,
// which returns them with its own behind them. A name other than NTFS or exFAT is opened as FAT32.
Result<std::vector<Item>> scanVolume(Device& disk, const locatedVolume& volume, ScanReport& report,
                                     std::vector<Item> listed) {
  if (volume.filesystem == "NTFS") {
    auto fs = newNTFS(disk, volume);
    if (!fs) return fail(fs.error());
    return fs->scanDeleted(report, fastScanTuning(), std::move(listed));
  }
  if (volume.filesystem == "exFAT") {
    auto fs = newExfatFS(disk, volume);
    if (!fs) return fail(fs.error());
    return fs->scanDeleted(report, fastScanTuning(), std::move(listed));
  }
  auto fs = newFat32FS(disk, volume);
  if (!fs) return fail(fs.error());
  return fs->scanDeleted(report, fastScanTuning(), std::move(listed));
}

TEST(ListedItems, NewItemsFollowThemWithinTheOneLimit) {
  for (const char* image : {"fat32/fat32-mbr.img", "exfat/exfat-mbr.img", "ntfs/ntfs-mbr.img"}) {
    SCOPED_TRACE(image);
    const std::filesystem::path path = test::fixtureDir() / image;
    auto disk = openDeviceReadOnly(path.string());
    ASSERT_TRUE(disk);
    const Result<locatedVolume> volume =
        findFilesystemBoot(**disk, std::filesystem::file_size(path));
    ASSERT_TRUE(volume);

    // A scan with nothing listed before gives the items, and their order, that the later scans
    // must append.
    StandaloneScanState alone;
    const Result<std::vector<Item>> own = scanVolume(**disk, *volume, alone.report, {});
    ASSERT_TRUE(own);
    ASSERT_GE(own->size(), 3u);

    // Plenty of room, room for two and no room at all. Each image has at least three items of its
    // own, so the second case has to cut the list: min(3, 2) adds two.
    for (const std::size_t before : {std::size_t{10}, maxItemsPerScan - 2, maxItemsPerScan}) {
      SCOPED_TRACE(before);
      StandaloneScanState after;
      const Result<std::vector<Item>> items =
          scanVolume(**disk, *volume, after.report, listedBefore(before));
      ASSERT_TRUE(items);
      const std::size_t added = std::min(own->size(), maxItemsPerScan - before);
      ASSERT_EQ(items->size(), before + added);
      // ASSERT stops at the first wrong name; the list can hold thousands.
      for (std::size_t i = 0; i < before; ++i) {
        ASSERT_EQ((*items)[i].Name, "earlier " + std::to_string(i));
      }
      for (std::size_t i = 0; i < added; ++i) {
        EXPECT_EQ((*items)[before + i].Name, (*own)[i].Name);
        EXPECT_EQ((*items)[before + i].Status, (*own)[i].Status);
      }
      // With a full list nothing is added, so the found count is checked only when an item was.
      if (added > 0) {
        EXPECT_EQ(after.state.Found, static_cast<std::int64_t>(before + added));
      }
    }
  }
}

}  // namespace
}  // namespace vantrel
