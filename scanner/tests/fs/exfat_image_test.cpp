// The exFAT scanner on images made by mkfs.exfat, written and deleted through exfat-fuse
// (fixtures/images.d/exfat.sh).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "disk/volume_locator.h"
#include "fat_image_manifest.h"
#include "fixture_images.h"
#include "fs/exfat_volume.h"
#include "scan/scan_state_report.h"
#include "validate/item.h"
#include "validate/video_check.h"

namespace vantrel {
namespace {

struct ExfatImage {
  const char* file;
  std::int64_t base;
};
void PrintTo(const ExfatImage& image, std::ostream* out) {
  *out << image.file;
}

class ExfatImageTest : public ::testing::TestWithParam<ExfatImage> {
 protected:
  std::filesystem::path image() const { return test::fixtureDir() / "exfat" / GetParam().file; }
};

TEST_P(ExfatImageTest, ReportsEveryDeletedRelevantFileInWalkOrderAndNoLiveOne) {
  ASSERT_TRUE(std::filesystem::exists(image())) << image();
  auto disk = openDeviceReadOnly(image().string());
  ASSERT_TRUE(disk) << disk.error().text();

  const auto started = std::chrono::steady_clock::now();
  const Result<locatedVolume> volume =
      findFilesystemBoot(**disk, std::filesystem::file_size(image()));
  ASSERT_TRUE(volume) << volume.error().text();
  EXPECT_EQ(volume->filesystem, "exFAT");
  EXPECT_EQ(volume->base, GetParam().base);
  const auto locateReads = (*disk)->readCount();
  // Found through the partition table (or at byte 0), not by the sector sweep.
  EXPECT_LT(locateReads, 10u);
  Result<exfatFS> fs = newExfatFS(**disk, *volume);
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
    if (item.Name == "clip.mp4") {  // a box size and then no box: read by parts, not a clip
      EXPECT_EQ(item.Status, statusSuspectedDamaged);
      EXPECT_EQ(item.Note, noteVideoNotContainer);
    }
    // exfat-fuse clears the FAT chain of a deleted file, so a fragmented one cannot be read.
    if (item.Name == "fragmented photo.jpg") {
      EXPECT_EQ(item.Status, "无法验证");
      EXPECT_EQ(item.Note, "cluster chain ended early");
    }
  }
}

// The contiguous deleted files at the root are read back byte for byte.
TEST_P(ExfatImageTest, ReadFileReturnsTheDeletedFilesBytes) {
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
  const Result<exfatFS> fs = newExfatFS(**disk, *volume);
  ASSERT_TRUE(fs);
  const Result<Bytes> root = fs->readDir(fs->rootCluster);
  ASSERT_TRUE(root);

  const std::filesystem::path copies = image().string() + ".data";
  int compared = 0;
  for (const char* name :
       {"IMG_0001.JPG", "假期照片 海边 2024 年夏天的一个很长的文件名.jpg", "report.final.docx"}) {
    const Bytes expected = test::readWholeFile(copies / name);
    ASSERT_FALSE(expected.empty()) << name;
    for (std::size_t at = 0; at + 32 <= root->size(); at += 32) {
      const ByteView e = ByteView(*root).subspan(at, 32);
      if (e[0] != 0x40 || le64(e, 24) != expected.size()) continue;
      const Result<Bytes> data = fs->readFile(le32(e, 20), le64(e, 24), (e[1] & 0x02) != 0);
      ASSERT_TRUE(data) << name << ": " << data.error().text();
      EXPECT_EQ(*data, expected) << name;
      ++compared;
    }
  }
  EXPECT_EQ(compared, 3);
}

INSTANTIATE_TEST_SUITE_P(RealImages, ExfatImageTest,
                         ::testing::Values(ExfatImage{"exfat-mbr.img", 1048576},
                                           ExfatImage{"exfat-gpt.img", 34816 * 512}),
                         [](const auto& info) {
                           return std::string(info.param.base == 1048576 ? "Mbr" : "Gpt");
                         });

}  // namespace
}  // namespace vantrel
