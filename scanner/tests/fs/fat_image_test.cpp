// The FAT scanner on FAT32, FAT16 and FAT12 images made by mkfs.fat and mtools
// (fixtures/images.d/fat32.sh and fat12-16.sh), with and without a partition table.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "disk/raw_reader.h"
#include "disk/volume_locator.h"
#include "fat_image_manifest.h"
#include "fixture_images.h"
#include "fs/fat32_volume.h"
#include "scan/scan_state_report.h"
#include "validate/item.h"
#include "validate/video_check.h"

namespace vantrel {
namespace {

struct FatImage {
  const char* folder;
  const char* file;
  std::int64_t base;
  const char* filesystem;
  const char* testName;
  bool realPictures = false;  // its JPEG and PNG files are whole pictures
};
void PrintTo(const FatImage& image, std::ostream* out) {
  *out << image.file;
}

class FatImageTest : public ::testing::TestWithParam<FatImage> {
 protected:
  std::filesystem::path image() const {
    return test::fixtureDir() / GetParam().folder / GetParam().file;
  }
};

TEST_P(FatImageTest, ReportsEveryDeletedRelevantFileInWalkOrderAndNoLiveOne) {
  ASSERT_TRUE(std::filesystem::exists(image())) << image();
  auto disk = openDeviceReadOnly(image().string());
  ASSERT_TRUE(disk) << disk.error().text();
  const auto length = std::filesystem::file_size(image());

  const auto started = std::chrono::steady_clock::now();
  const Result<locatedVolume> volume = findFilesystemBoot(**disk, length);
  ASSERT_TRUE(volume) << volume.error().text();
  EXPECT_EQ(volume->filesystem, GetParam().filesystem);
  EXPECT_EQ(volume->base, GetParam().base);
  const auto locateReads = (*disk)->readCount();
  // Found through the partition table (or at byte 0), not by the sector sweep.
  EXPECT_LT(locateReads, 10u);
  Result<fat32FS> fs = newFat32FS(**disk, *volume);
  ASSERT_TRUE(fs) << fs.error().text();
  EXPECT_EQ(fs->filesystem(), GetParam().filesystem);
  StandaloneScanState live;
  const Result<std::vector<Item>> items = fs->scanDeleted(live.report);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(items) << items.error().text();
  test::printScanCost(GetParam().file, elapsed, **disk, locateReads);

  std::vector<std::pair<std::string, std::uint64_t>> found;
  for (const Item& item : *items) found.emplace_back(item.Name, item.Size);
  EXPECT_EQ(found, test::expectedItems(test::readManifest(image().string() + ".manifest")));

  for (const Item& item : *items) {
    EXPECT_EQ(item.Kind, kindForExtension(relevantName(item.Name).ext)) << item.Name;
    if (item.Name == "?lip.mp4") {  // a box size and then no box: read by parts, not a clip
      EXPECT_EQ(item.Status, statusSuspectedDamaged);
      EXPECT_EQ(item.Note, noteVideoNotContainer);
    }
    // Cards whose JPEG and PNG files are real pictures, each on consecutive clusters.
    const std::string ext = relevantName(item.Name).ext;
    if (GetParam().realPictures && (ext == ".jpg" || ext == ".png")) {
      EXPECT_EQ(item.Status, statusLikelyRecoverable) << item.Name << ": " << item.Note;
    }
  }
}

// The deleted files at the root (a cluster chain on FAT32, the fixed region on FAT16 and FAT12)
// are read back byte for byte from their first cluster.
TEST_P(FatImageTest, ContiguousReadReturnsTheDeletedFilesBytes) {
#ifdef _WIN32
  // The fixture keeps its copies under the names the scanner reports ("?MG_0001.JPG"), which
  // Windows cannot open; the Windows stage compares the scanned items with the Linux build.
  GTEST_SKIP() << "byte copies are named for Linux";
#endif
  auto disk = openDeviceReadOnly(image().string());
  ASSERT_TRUE(disk);
  const Result<locatedVolume> volume =
      findFilesystemBoot(**disk, std::filesystem::file_size(image()));
  ASSERT_TRUE(volume);
  const Result<fat32FS> fs = newFat32FS(**disk, *volume);
  ASSERT_TRUE(fs);
  const Result<Bytes> root = fs->readDir(fs->rootCluster);
  ASSERT_TRUE(root);

  const std::filesystem::path copies = image().string() + ".data";
  int compared = 0;
  for (const char* name : {"?MG_0001.JPG", "假期照片 海边.jpg", "report.final.docx"}) {
    const Bytes expected = test::readWholeFile(copies / name);
    ASSERT_FALSE(expected.empty()) << name;
    for (std::size_t at = 0; at + 32 <= root->size(); at += 32) {
      const ByteView e = ByteView(*root).subspan(at, 32);
      if (e[0] != 0xE5 || e[11] == 0x0F || le32(e, 28) != expected.size()) continue;
      const std::uint32_t cluster = (std::uint32_t{le16(e, 20)} << 16) | le16(e, 26);
      const Result<Bytes> data =
          fs->readContiguous(cluster, static_cast<std::int64_t>(expected.size()));
      ASSERT_TRUE(data) << name << ": " << data.error().text();
      EXPECT_EQ(*data, expected) << name;
      ++compared;
    }
  }
  EXPECT_EQ(compared, 3);
}

INSTANTIATE_TEST_SUITE_P(
    RealImages, FatImageTest,
    ::testing::Values(
        FatImage{"fat32", "fat32-superfloppy.img", 0, "FAT32", "Fat32Superfloppy"},
        FatImage{"fat32", "fat32-mbr.img", 1048576, "FAT32", "Fat32Mbr"},
        FatImage{"fat12-16", "fat16-superfloppy.img", 0, "FAT16", "Fat16Superfloppy", true},
        FatImage{"fat12-16", "fat16-mbr.img", 1048576, "FAT16", "Fat16Mbr", true},
        FatImage{"fat12-16", "fat12-superfloppy.img", 0, "FAT12", "Fat12Superfloppy", true},
        FatImage{"fat12-16", "fat12-mbr.img", 1048576, "FAT12", "Fat12Mbr", true}),
    [](const auto& info) { return std::string(info.param.testName); });

}  // namespace
}  // namespace vantrel
