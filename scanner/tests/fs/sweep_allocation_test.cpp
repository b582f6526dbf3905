// What the deep sweep counts as free on crafted FAT32 and exFAT volumes: only what a readable
// allocation map that covers the volume's clusters marks free. A map that cannot be read, is
// missing or is too short leaves nothing free (nothing is carved from clusters the volume may
// use), and the sweep volume says why. A FAT block that no copy gives leaves its own clusters
// in use and the rest of the map as read.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "fat_crafted_images.h"
#include "fs/deep_sweep.h"
#include "fs/exfat_volume.h"
#include "fs/fat32_volume.h"

namespace vantrel {
namespace {

using test::fat::CraftedVolume;
using test::fat::Entry;
using test::fat::FailingDevice;
using test::fat::put32;
using test::fat::put64;

constexpr std::uint32_t clusters = 200;
constexpr std::uint32_t bitmapCluster = 3;
constexpr std::uint32_t freeCluster = 40;

// An exFAT volume whose root (cluster 2) holds the allocation bitmap entry, the bitmap in
// cluster 3 marking clusters 2 and 3 in use.
CraftedVolume exfatWithBitmap(std::uint64_t bitmapLength) {
  CraftedVolume v = test::fat::exfatVolume(clusters);
  v.setFat(2, 0xFFFFFFFF);
  v.setFat(bitmapCluster, 0xFFFFFFFF);
  Entry bitmap{};
  bitmap[0] = 0x81;
  put32(bitmap, 20, bitmapCluster);
  put64(bitmap, 24, bitmapLength);
  std::copy(bitmap.begin(), bitmap.end(), v.cluster(2).begin());
  v.cluster(bitmapCluster)[0] = 0x03;
  return v;
}

std::unique_ptr<SweepVolume> sweepOf(const std::string& filesystem, Device& disk,
                                     CraftedVolume& v) {
  if (filesystem.starts_with("FAT")) {
    auto fs = newFat32FS(disk, v.volume(filesystem.c_str()));
    EXPECT_TRUE(fs);
    return fs ? fat32SweepVolume(*fs, v.image.size()) : nullptr;
  }
  auto fs = newExfatFS(disk, v.volume("exFAT"));
  EXPECT_TRUE(fs);
  return fs ? exfatSweepVolume(*fs, v.image.size()) : nullptr;
}

TEST(SweepAllocation, NothingIsFreeWithoutAMapThatCoversTheVolume) {
  const std::uint64_t bitmapBytes = (clusters + 7) / 8;
  const struct {
    const char* what;
    std::string filesystem;
    std::function<CraftedVolume()> make;
    bool failMap = false;  // reads of the map fail
    bool known = true;     // the map was read: the free cluster is free
    bool mapped = known;   // the sweep has a map (no reason why nothing is free)
  } cases[] = {
      {"FAT32, FAT read", "FAT32", [] { return test::fat::fat32Volume(clusters); }},
      {"FAT32, FAT shorter than the clusters", "FAT32",
       [] {
         CraftedVolume v = test::fat::fat32Volume(clusters);
         put32(v.boot(), 36, 1);  // one sector: 128 entries for 202
         return v;
       },
       false, false},
      {"FAT32, FAT unreadable", "FAT32", [] { return test::fat::fat32Volume(clusters); }, true,
       false, true},
      {"FAT16, FAT read", "FAT16", [] { return test::fat::fixedRootVolume(16, 5000); }},
      {"FAT12, FAT read", "FAT12", [] { return test::fat::fixedRootVolume(12, clusters); }},
      {"FAT12, FAT unreadable", "FAT12", [] { return test::fat::fixedRootVolume(12, clusters); },
       true, false, true},
      {"exFAT, bitmap read", "exFAT", [&] { return exfatWithBitmap(bitmapBytes); }},
      {"exFAT, bitmap shorter than the clusters", "exFAT",
       [&] { return exfatWithBitmap(bitmapBytes - 1); }, false, false},
      {"exFAT, no bitmap entry", "exFAT", [] { return test::fat::exfatVolume(clusters); }, false,
       false},
      {"exFAT, bitmap unreadable", "exFAT", [&] { return exfatWithBitmap(bitmapBytes); }, true,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CraftedVolume v = c.make();
    const bool fat = c.filesystem.starts_with("FAT");
    // Clusters in use on either side of the free one: odd and even entries of a FAT12.
    if (fat) v.setFat(freeCluster - 1, 0x0FFFFFFF), v.setFat(freeCluster + 1, freeCluster + 2);
    // The map: the FAT's sectors, or the bitmap's cluster.
    const auto mapAt =
        static_cast<std::int64_t>(fat ? v.fatAt : v.heapAt + (bitmapCluster - 2) * 512ull);
    FailingDevice disk(v.image, c.failMap ? mapAt : 0, c.failMap ? mapAt + 512 : 0);
    const std::unique_ptr<SweepVolume> volume = sweepOf(c.filesystem, disk, v);
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume->clusterFree(freeCluster), c.known);
    EXPECT_EQ(volume->allocationUnknown.empty(), c.mapped) << volume->allocationUnknown;
    if (c.known && c.filesystem == "exFAT") {
      EXPECT_FALSE(volume->clusterFree(bitmapCluster));
    }
    if (c.known && fat) {
      EXPECT_FALSE(volume->clusterFree(freeCluster - 1));
      EXPECT_FALSE(volume->clusterFree(freeCluster + 1));
      EXPECT_TRUE(volume->clusterFree(freeCluster + 2));
    }
  }
}

}  // namespace
}  // namespace vantrel
