// The allocation rebuilt from the live files of real cards, against the card's own allocation
// map: every cluster the map marks in use must be marked (else the sweep could offer a live
// file's cluster), and on these consistent cards nothing else is.
#include "fs/live_clusters.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "disk/volume_locator.h"
#include "fixture_images.h"
#include "fs/exfat_volume.h"
#include "fs/ntfs_volume.h"

namespace vantrel {
namespace {

// The volume's allocation map as it is on the card, and the rebuilt one.
struct Maps {
  Bytes onCard, rebuilt;
  std::uint64_t clusters = 0;
};

Maps exfatMaps(Device& disk, const locatedVolume& volume) {
  const exfatFS fs = *newExfatFS(disk, volume);
  Maps maps;
  maps.clusters = fs.clusterCount;
  const Bytes root = *fs.readDir(fs.rootCluster);
  for (std::size_t at = 0; at + 32 <= root.size(); at += 32) {
    if (root[at] != 0x81) continue;
    maps.onCard = *fs.readFile(le32(root, at + 20), le64(root, at + 24), true);
    break;
  }
  const Result<Bytes> rebuilt = exfatLiveClusters(fs);
  EXPECT_TRUE(rebuilt) << rebuilt.error().text();
  if (rebuilt) maps.rebuilt = *rebuilt;
  return maps;
}

Maps ntfsMaps(Device& disk, const locatedVolume& volume) {
  const ntfsFS fs = *newNTFS(disk, volume);
  Maps maps;
  maps.clusters = le64(volume.boot, 40) / fs.spc;
  maps.onCard = *fs.readData(ntfsRecordInfo(*fs.readRecord(6))->data);
  const Result<Bytes> rebuilt = ntfsLiveClusters(fs, maps.clusters, {});
  EXPECT_TRUE(rebuilt) << rebuilt.error().text();
  if (rebuilt) maps.rebuilt = *rebuilt;
  return maps;
}

bool used(const Bytes& map, std::uint64_t bit) {
  return bit / 8 < map.size() && (map[bit / 8] & (1u << (bit % 8))) != 0;
}

TEST(LiveClusters, RebuiltFromTheLiveFilesAsTheCardsOwnMapSaysTheyAre) {
  for (const char* card :
       {"exfat/exfat-gpt.img", "exfat/exfat-mbr.img", "formatted/formatted-exfat.img",
        "reformatted/reformatted-exfat.img", "ntfs/ntfs-mbr.img", "ntfs/ntfs-gpt.img",
        "formatted/formatted-ntfs.img", "sweep_cases/ntfs-quick-formatted.img"}) {
    SCOPED_TRACE(card);
    const std::filesystem::path image = test::fixtureDir() / card;
    auto disk = openDeviceReadOnly(image.string());
    ASSERT_TRUE(disk);
    const Result<locatedVolume> volume =
        findFilesystemBoot(**disk, std::filesystem::file_size(image));
    ASSERT_TRUE(volume);
    const Maps maps =
        volume->filesystem == "exFAT" ? exfatMaps(**disk, *volume) : ntfsMaps(**disk, *volume);
    ASSERT_FALSE(maps.onCard.empty());
    ASSERT_FALSE(maps.rebuilt.empty());
    std::uint64_t inUse = 0, missed = 0, extra = 0;
    for (std::uint64_t bit = 0; bit < maps.clusters; ++bit) {
      inUse += used(maps.onCard, bit);
      missed += used(maps.onCard, bit) && !used(maps.rebuilt, bit);
      extra += !used(maps.onCard, bit) && used(maps.rebuilt, bit);
    }
    EXPECT_GT(inUse, 0u);
    EXPECT_EQ(missed, 0u) << "of " << inUse << " clusters in use";
    EXPECT_EQ(extra, 0u) << "of " << inUse << " clusters in use";
  }
}

}  // namespace
}  // namespace vantrel
