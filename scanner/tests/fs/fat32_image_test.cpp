// The FAT32 scanner on images made by mkfs.fat and mtools (fixtures/images.d/fat32.sh).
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

struct Fat32Image {
  const char* file;
  std::int64_t base;
};
void PrintTo(const Fat32Image& image, std::ostream* out) {
  *out << image.file;
}

class Fat32ImageTest : public ::testing::TestWithParam<Fat32Image> {
 protected:
  std::filesystem::path image() const { return test::fixtureDir() / "fat32" / GetParam().file; }
};

TEST_P(Fat32ImageTest, ReportsEveryDeletedRelevantFileInWalkOrderAndNoLiveOne) {
  ASSERT_TRUE(std::filesystem::exists(image())) << image();
  auto disk = openDeviceReadOnly(image().string());
  ASSERT_TRUE(disk) << disk.error().text();
  const auto length = std::filesystem::file_size(image());

  const auto started = std::chrono::steady_clock::now();
  const Result<locatedVolume> volume = findFilesystemBoot(**disk, length);
  ASSERT_TRUE(volume) << volume.error().text();
  EXPECT_EQ(volume->filesystem, "FAT32");
  EXPECT_EQ(volume->base, GetParam().base);
  const auto locateReads = (*disk)->readCount();
  // Found through the partition table (or at byte 0), not by the sector sweep.
  EXPECT_LT(locateReads, 10u);
  Result<fat32FS> fs = newFat32FS(**disk, *volume);
  ASSERT_TRUE(fs) << fs.error().text();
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
  }
}

// The deleted files at the root are read back byte for byte from their first cluster.
TEST_P(Fat32ImageTest, ContiguousReadReturnsTheDeletedFilesBytes) {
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

INSTANTIATE_TEST_SUITE_P(RealImages, Fat32ImageTest,
                         ::testing::Values(Fat32Image{"fat32-superfloppy.img", 0},
                                           Fat32Image{"fat32-mbr.img", 1048576}),
                         [](const auto& info) {
                           return std::string(info.param.base == 0 ? "Superfloppy" : "Mbr");
                         });

}  // namespace
}  // namespace vantrel
