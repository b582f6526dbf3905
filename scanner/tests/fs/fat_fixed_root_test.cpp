// The FAT scanner on crafted FAT16 and FAT12 volumes: the fixed-root boot sector, 12- and 16-bit
// FAT entries and their end marks, the root as a fixed region, and what hostile fields do.
#include <gtest/gtest.h>

#include "fat_crafted_images.h"
#include "fs/fat32_volume.h"
#include "scan/scan_state_report.h"

namespace vantrel {
namespace {

using test::fat::CraftedVolume;
using test::fat::Entry;
using test::fat::lfnSlots;
using test::fat::shortEntry;

constexpr std::uint8_t dirAttr = 0x10;
constexpr std::uint8_t fileAttr = 0x20;

// FAT16 needs more than 4084 clusters; FAT12 at most 4084.
struct Width {
  int bits;
  std::uint32_t clusters;
  const char* filesystem;
  std::uint32_t endOfChain;
  std::uint32_t badCluster;
};
constexpr Width widths[] = {{16, 5000, "FAT16", 0xFFFF, 0xFFF7}, {12, 3000, "FAT12", 0xFFF, 0xFF7}};

std::vector<std::pair<std::string, std::uint64_t>> namesAndSizes(const std::vector<Item>& items) {
  std::vector<std::pair<std::string, std::uint64_t>> out;
  for (const Item& i : items) out.emplace_back(i.Name, i.Size);
  return out;
}

TEST(FixedRootFS, GeometryFromTheBootSector) {
  for (const Width& w : widths) {
    SCOPED_TRACE(w.filesystem);
    CraftedVolume v = test::fat::fixedRootVolume(w.bits, w.clusters, 1 << 20, 128);
    MemoryDevice disk = v.device();
    const Result<fat32FS> fs = newFat32FS(disk, v.volume(w.filesystem));
    ASSERT_TRUE(fs) << fs.error().text();
    EXPECT_EQ(fs->filesystem(), w.filesystem);
    EXPECT_EQ(fs->fatBits, w.bits);
    EXPECT_EQ(fs->base, 1 << 20);
    EXPECT_EQ(fs->clusterSize, 512u);
    EXPECT_EQ(fs->fatStart, static_cast<std::int64_t>(v.fatAt));
    EXPECT_EQ(fs->rootStart, static_cast<std::int64_t>(v.rootAt));
    EXPECT_EQ(fs->rootBytes, 128u * 32);
    EXPECT_EQ(fs->dataStart, static_cast<std::int64_t>(v.heapAt));
    EXPECT_EQ(fs->clusterCount, w.clusters);
    EXPECT_EQ(fs->rootCluster, 0u);
  }
}

// The width is the cluster count's, and the volume search named it: a boot sector whose fields
// do not fit, or whose count says the other width, is refused.
TEST(FixedRootFS, BootSectorsThatDoNotFitAreInvalid) {
  struct Case {
    const char* what;
    int bits;
    const char* named;
    std::size_t at;
    int width;  // bytes of the field set to `value` (0: none)
    std::uint32_t value;
  };
  const Case cases[] = {
      {"FAT16 named FAT12", 16, "FAT12", 0, 0, 0},
      {"FAT12 named FAT16", 12, "FAT16", 0, 0, 0},
      {"no root entries", 16, "FAT16", 17, 2, 0},
      {"no FAT sectors", 12, "FAT12", 22, 2, 0},
      {"no reserved sectors", 16, "FAT16", 14, 2, 0},
      {"no FATs", 12, "FAT12", 16, 1, 0},
      {"no sectors per cluster", 16, "FAT16", 13, 1, 0},
      {"bytes per sector 0", 12, "FAT12", 11, 2, 0},
      {"volume inside its own FAT", 16, "FAT16", 19, 2, 3},
      {"FAT one sector short", 16, "FAT16", 22, 2, 19},     // 4864 entries for 5001 clusters
      {"more than 65524 clusters", 16, "FAT16", 19, 2, 0},  // with the 32-bit total below
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CraftedVolume v = test::fat::fixedRootVolume(c.bits, c.bits == 16 ? 5000 : 3000);
    if (c.width == 1) v.boot()[c.at] = static_cast<std::uint8_t>(c.value);
    if (c.width == 2) test::fat::put16(v.boot(), c.at, c.value);
    if (std::string_view(c.what) == "more than 65524 clusters") {
      test::fat::put32(v.boot(), 32, 70000);
    }
    MemoryDevice disk = v.device();
    const Result<fat32FS> fs = newFat32FS(disk, v.volume(c.named));
    ASSERT_FALSE(fs);
    EXPECT_EQ(fs.error().text(), std::string("invalid ") + c.named + " BPB");
  }
}

TEST(FixedRootFS, FatEntriesOfEachWidth) {
  for (const Width& w : widths) {
    SCOPED_TRACE(w.filesystem);
    CraftedVolume v = test::fat::fixedRootVolume(w.bits, w.clusters);
    // Neighbours on FAT12 share a byte: even and odd entries side by side.
    v.setFat(10, 0x123), v.setFat(11, 0xABC), v.setFat(12, 0x0FF), v.setFat(13, 0xF00);
    if (w.bits == 16) v.setFat(14, 0xBEEF);
    MemoryDevice disk = v.device();
    const Result<fat32FS> fs = newFat32FS(disk, v.volume(w.filesystem));
    ASSERT_TRUE(fs);
    EXPECT_EQ(fs->nextCluster(10), 0x123u);
    EXPECT_EQ(fs->nextCluster(11), 0xABCu);
    EXPECT_EQ(fs->nextCluster(12), 0x0FFu);
    EXPECT_EQ(fs->nextCluster(13), 0xF00u);
    if (w.bits == 16) {
      EXPECT_EQ(fs->nextCluster(14), 0xBEEFu);
    }
    EXPECT_TRUE(fs->endOfChain(w.endOfChain - 7));
    EXPECT_FALSE(fs->endOfChain(w.badCluster));
  }
}

TEST(FixedRootFS, DirectoryChainsEndAtTheWidthsEndMarkZeroRepeatOrRange) {
  for (const Width& w : widths) {
    SCOPED_TRACE(w.filesystem);
    CraftedVolume v = test::fat::fixedRootVolume(w.bits, w.clusters);
    for (std::uint32_t c = 2; c < 200; ++c) v.cluster(c)[0] = static_cast<std::uint8_t>(c);
    v.setFat(10, 11), v.setFat(11, w.endOfChain - 7);  // the lowest end mark
    v.setFat(20, 21), v.setFat(21, 20);                // a loop
    v.setFat(30, 0);                                   // a free entry
    v.setFat(40, w.badCluster);                        // bad mark: out of range, ends
    v.setFat(50, 51), v.setFat(51, w.clusters + 2);    // past the last cluster
    MemoryDevice disk = v.device();
    const Result<fat32FS> fs = newFat32FS(disk, v.volume(w.filesystem));
    ASSERT_TRUE(fs);
    auto clustersOf = [&](std::uint32_t first) {
      std::vector<std::uint32_t> read;
      const Result<Bytes> bytes = fs->readDir(first);
      EXPECT_TRUE(bytes);
      for (std::size_t at = 0; bytes && at < bytes->size(); at += 512) read.push_back((*bytes)[at]);
      return read;
    };
    EXPECT_EQ(clustersOf(10), (std::vector<std::uint32_t>{10, 11}));
    EXPECT_EQ(clustersOf(20), (std::vector<std::uint32_t>{20, 21}));
    EXPECT_EQ(clustersOf(30), std::vector<std::uint32_t>{30});
    EXPECT_EQ(clustersOf(40), std::vector<std::uint32_t>{40});
    EXPECT_EQ(clustersOf(50), (std::vector<std::uint32_t>{50, 51}));
    EXPECT_TRUE(clustersOf(1).empty());
    EXPECT_TRUE(clustersOf(w.clusters + 2).empty());
  }
}

// The root region holds entries to its last byte (no end entry): all of them are read, and
// nothing after it; subdirectories are cluster chains whose ".." names the root as cluster 0.
TEST(FixedRootScan, RootRegionAndSubdirectoriesGiveEveryDeletedFileAndNoLiveOne) {
  for (const Width& w : widths) {
    SCOPED_TRACE(w.filesystem);
    CraftedVolume v = test::fat::fixedRootVolume(w.bits, w.clusters, 0, 16);
    std::vector<Entry> root;
    root.push_back(shortEntry("DCIM       ", dirAttr, 5, 0));
    test::fat::append(root, lfnSlots(u"假期照片 海边.jpg", true));
    root.push_back(shortEntry("\xE5~1     JPG", fileAttr, 100, 3000, true));
    root.push_back(shortEntry("KEEP    JPG", fileAttr, 110, 900));
    while (root.size() < 15) root.push_back(shortEntry("FILLER  TXT", fileAttr, 120, 10));
    root.push_back(shortEntry("\xE5MG_0001JPG", fileAttr, 130, 1500, true));  // the last entry
    v.writeRoot(root);
    // Right after the root region: cluster 2, which must not be read as root entries.
    std::vector<Entry> after = {shortEntry("\xE5OTROOT JPG", fileAttr, 140, 100, true)};
    v.writeDir({2}, after, w.endOfChain);
    std::vector<Entry> dcim = {shortEntry(".          ", dirAttr, 5, 0),
                               shortEntry("..         ", dirAttr, 0, 0)};
    test::fat::append(dcim, lfnSlots(u"海边 日落 全景照片.jpg", true));
    dcim.push_back(shortEntry("\xE5~2     JPG", fileAttr, 150, 4000, true));
    dcim.push_back(shortEntry("\xE5IDEO   MP4", fileAttr, 160, 700, true));
    // Its second cluster: a chain of two, the entries run on.
    while (dcim.size() < 20) dcim.push_back(shortEntry("LIVE    PNG", fileAttr, 170, 10));
    dcim.push_back(
        shortEntry("\xE5"
                   "ATE    PNG",
                   fileAttr, 180, 600, true));
    v.writeDir({5, 6}, dcim, w.endOfChain);

    MemoryDevice disk = v.device();
    const Result<fat32FS> fs = newFat32FS(disk, v.volume(w.filesystem));
    ASSERT_TRUE(fs);
    StandaloneScanState live;
    const Result<std::vector<Item>> items = fs->scanDeleted(live.report);
    ASSERT_TRUE(items) << items.error().text();
    EXPECT_EQ(namesAndSizes(*items),
              (std::vector<std::pair<std::string, std::uint64_t>>{{"海边 日落 全景照片.jpg", 4000},
                                                                  {"?IDEO.MP4", 700},
                                                                  {"?ATE.PNG", 600},
                                                                  {"假期照片 海边.jpg", 3000},
                                                                  {"?MG_0001.JPG", 1500}}));
    EXPECT_EQ(fs->defaultNote(), std::string(w.filesystem) + " 删除项存在；按连续簇尝试验证");
  }
}

TEST(FixedRootScan, UnreadableRootFailsTheScanUnreadableSubdirectoryIsGivenUp) {
  for (const Width& w : widths) {
    SCOPED_TRACE(w.filesystem);
    CraftedVolume v = test::fat::fixedRootVolume(w.bits, w.clusters);
    // Clusters far from the root, so a failing 4 KiB block holds only one of them.
    v.writeRoot({shortEntry("BAD        ", dirAttr, 200, 0),
                 shortEntry("\xE5OOT    JPG", fileAttr, 300, 100, true)});
    v.writeDir({200}, {shortEntry("\xE5NSIDE  JPG", fileAttr, 310, 100, true)}, w.endOfChain);
    const auto dirAt = static_cast<std::int64_t>(v.heapAt + 198 * 512);
    test::fat::FailingDevice badDir(v.image, dirAt, dirAt + 512);
    Result<fat32FS> fs = newFat32FS(badDir, v.volume(w.filesystem));
    ASSERT_TRUE(fs);
    StandaloneScanState live;
    const Result<std::vector<Item>> items = fs->scanDeleted(live.report);
    ASSERT_TRUE(items) << items.error().text();
    EXPECT_EQ(namesAndSizes(*items),
              (std::vector<std::pair<std::string, std::uint64_t>>{{"?OOT.JPG", 100}}));

    const auto rootAt = static_cast<std::int64_t>(v.rootAt);
    test::fat::FailingDevice badRoot(v.image, rootAt, rootAt + 1);
    fs = newFat32FS(badRoot, v.volume(w.filesystem));
    ASSERT_TRUE(fs);
    const Result<std::vector<Item>> failed = fs->scanDeleted(live.report);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "I/O error");
  }
}

// A disk cut short: a root past the disk's end reads as empty; a file whose clusters would run
// past the volume's last cluster cannot be verified.
TEST(FixedRootScan, CutDisksAndClaimsPastTheLastCluster) {
  for (const Width& w : widths) {
    SCOPED_TRACE(w.filesystem);
    CraftedVolume v = test::fat::fixedRootVolume(w.bits, w.clusters);
    v.writeRoot(
        {shortEntry("\xE5"
                    "EYOND  JPG",
                    fileAttr, w.clusters, 4096, true)});
    MemoryDevice disk = v.device();
    Result<fat32FS> fs = newFat32FS(disk, v.volume(w.filesystem));
    ASSERT_TRUE(fs);
    StandaloneScanState live;
    const Result<std::vector<Item>> items = fs->scanDeleted(live.report);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 1u);
    EXPECT_EQ((*items)[0].Status, statusCannotVerify);
    EXPECT_EQ((*items)[0].Note, "cluster range invalid");

    // Only the boot sector and part of the FAT are left; the root lies past the end.
    MemoryDevice cut(Bytes(v.image.begin(), v.image.begin() + 1024));
    fs = newFat32FS(cut, v.volume(w.filesystem));
    ASSERT_TRUE(fs);
    const Result<std::vector<Item>> none = fs->scanDeleted(live.report);
    ASSERT_TRUE(none) << none.error().text();
    EXPECT_TRUE(none->empty());
  }
}

}  // namespace
}  // namespace vantrel
