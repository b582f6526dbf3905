// The deep sweep on crafted bytes: orphaned FAT32 directories found in free clusters with their
// names, a carve giving way to a file found by name, and files found at any sector.
#include "fs/deep_sweep.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "fat_crafted_images.h"
#include "fs/fat32_volume.h"
#include "scan/scan_state_report.h"
#include "validate/video_check.h"

namespace vantrel {
namespace {

using test::fat::Entry;
using test::fat::put32;
using test::fat::shortEntry;

Bytes bytesOf(std::initializer_list<int> values) {
  Bytes b;
  for (int v : values) b.push_back(static_cast<std::uint8_t>(v));
  return b;
}

// SOI, an APP0 segment of 4 bytes, a scan header, entropy-coded data with a stuffed byte and a
// restart marker, EOI.
Bytes smallJpeg() {
  return bytesOf({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x4A, 0x46, 0xFF, 0xDA, 0x00, 0x03, 0x01,
                  0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD3, 0x56, 0xFF, 0xD9});
}

Bytes smallPng() {
  Bytes b = bytesOf({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
  for (const char* type : {"IHDR", "IEND"}) {
    const std::size_t length = std::string(type) == "IHDR" ? 13 : 0;
    for (int shift : {24, 16, 8, 0}) b.push_back(static_cast<std::uint8_t>(length >> shift));
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), length + 4, 0);  // data and CRC (not looked at here)
  }
  return b;
}

// A FAT32 volume whose FAT and root were lost: everything is free.
struct LostFat {
  test::fat::CraftedVolume v = test::fat::fat32Volume(64);
  void put(std::uint32_t cluster, const Bytes& bytes) {
    std::copy(bytes.begin(), bytes.end(), v.cluster(cluster).begin());
  }
  void dir(std::uint32_t cluster, const std::vector<Entry>& entries) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      std::copy(entries[i].begin(), entries[i].end(), v.cluster(cluster).begin() + 32 * i);
    }
  }
  std::vector<Item> sweep() {
    MemoryDevice disk = v.device();
    auto fs = newFat32FS(disk, v.volume("FAT32"));
    EXPECT_TRUE(fs);
    std::vector<Item> items;
    auto volume = fat32SweepVolume(*fs, v.image.size());
    StandaloneScanState live;
    deepSweep(disk, *volume, {}, v.image.size(), items, live.report, 12, ScanTuning{});
    lastPhase = live.report.snapshot().Phase;
    return items;
  }
  std::string lastPhase;
};

TEST(DeepSweep, AnOrphanedDirectoryNamesItsFilesAndACarveGivesWayToThem) {
  LostFat card;
  const Bytes jpeg = smallJpeg();
  card.put(5, jpeg);   // named by the directory at cluster 20, which the sweep meets later
  card.put(30, jpeg);  // named by nothing: carved
  std::vector<Entry> entries = {shortEntry(".", 0x10, 20, 0), shortEntry("..", 0x10, 0, 0)};
  for (const Entry& e : test::fat::lfnSlots(u"海边.jpg", false)) entries.push_back(e);
  Entry named = shortEntry("__~1    JPG", 0x20, 5, static_cast<std::uint32_t>(jpeg.size()));
  std::uint8_t sum = 0;
  for (int i = 0; i < 11; ++i) sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + named[i]);
  for (std::size_t i = 2; i < entries.size(); ++i) entries[i][13] = sum;
  entries.push_back(named);
  entries.push_back(shortEntry("CLIP    MP4", 0x20, 40, 5000, true));
  entries.push_back(shortEntry("HUGE    JPG", 0x20, 60, 0xFFFFFFFF));  // far past the volume
  card.dir(20, entries);

  const std::vector<Item> items = card.sweep();
  std::vector<std::string> names;
  for (const Item& item : items) names.push_back(item.Name);
  // 海边.jpg is judged when its directory is met (its data lies behind), the rest in disk order,
  // and the carves once the sweep is over: the carve at cluster 5, made before the directory
  // was met, is gone.
  EXPECT_EQ(names, (std::vector<std::string>{"海边.jpg", "?LIP.MP4", "HUGE.JPG", "未命名_30.jpg"}));
  for (const Item& item : items) {
    SCOPED_TRACE(item.Name);
    if (item.Name == "?LIP.MP4") {  // read by parts where the entry says: zeros
      EXPECT_EQ(item.Status, statusSuspectedDamaged);
      EXPECT_EQ(item.Note, noteVideoNotContainer);
    }
    if (item.Name == "HUGE.JPG") {
      EXPECT_EQ(item.Status, statusCannotVerify);
    }
    if (item.Name == "海边.jpg" || item.Name == "未命名_30.jpg") {
      EXPECT_EQ(item.Size, jpeg.size());
    }
  }
}

TEST(DeepSweep, TheLastPhaseTextCountsTheWholeArea) {
  LostFat card;
  card.sweep();
  // The crafted area is a fraction of a megabyte: done and total read the same at the end.
  EXPECT_EQ(card.lastPhase, "深度扫描：已检查 1 / 1 MB");
}

TEST(DeepSweep, ClustersTheFatUsesAreNeitherSweptForDirectoriesNorCarved) {
  LostFat card;
  const Bytes jpeg = smallJpeg();
  card.put(7, jpeg);
  card.dir(9, {shortEntry(".", 0x10, 9, 0), shortEntry("..", 0x10, 0, 0),
               shortEntry("LIVE    JPG", 0x20, 7, static_cast<std::uint32_t>(jpeg.size()))});
  card.v.setFat(7, 0x0FFFFFFF);
  card.v.setFat(9, 0x0FFFFFFF);
  EXPECT_TRUE(card.sweep().empty());
}

// Clusters of 4 KiB over bytes in memory, every one free but those named in use; nothing named
// in them.
class FreeArea final : public SweepVolume {
 public:
  explicit FreeArea(std::uint64_t clusters) {
    clusterSize = 4096;
    firstCluster = 2;
    clusterCount = clusters;
  }
  bool clusterFree(std::uint64_t cluster) const override { return !inUse.contains(cluster); }
  void inspect(std::uint64_t, ByteView, bool, std::vector<OrphanFile>&) override {}
  std::set<std::uint64_t> inUse;
};

std::vector<Item> sweepArea(const Bytes& area, FreeArea& volume) {
  MemoryDevice disk(area);
  std::vector<Item> items;
  StandaloneScanState live;
  deepSweep(disk, volume, {}, area.size(), items, live.report, 12, ScanTuning{});
  return items;
}

// Files written by a filesystem of smaller clusters start anywhere on a sector boundary; each
// is found where it starts, named by its cluster and its sector in it, and one running into a
// cluster in use ends there.
TEST(DeepSweep, FilesAreFoundAtAnySectorAndEndAtAClusterInUse) {
  FreeArea volume(8);
  Bytes area(8 * 4096, 0);
  const Bytes png = smallPng();
  const Bytes jpeg = smallJpeg();
  auto put = [&](std::size_t at, const Bytes& bytes) {
    std::copy(bytes.begin(), bytes.end(), area.begin() + static_cast<std::ptrdiff_t>(at));
  };
  put(512, png);                // cluster 2, sector 1
  put(1024, jpeg);              // cluster 2, sector 2
  put(3 * 4096, jpeg);          // cluster 5, at its start
  // Cluster 6, sector 7: a picture whose entropy-coded data runs on into cluster 7, in use.
  Bytes longJpeg(jpeg.begin(), jpeg.end() - 2);
  longJpeg.insert(longJpeg.end(), 2000, 0x42);
  longJpeg.insert(longJpeg.end(), {0xFF, 0xD9});
  put(4 * 4096 + 7 * 512, longJpeg);
  volume.inUse.insert(7);
  const std::vector<Item> items = sweepArea(area, volume);
  std::vector<std::pair<std::string, std::uint64_t>> found;
  for (const Item& item : items) found.emplace_back(item.Name, item.Size);
  EXPECT_EQ(found, (std::vector<std::pair<std::string, std::uint64_t>>{
                       {"未命名_2_1.png", png.size()},
                       {"未命名_2_2.jpg", jpeg.size()},
                       {"未命名_5.jpg", jpeg.size()},
                       {"未命名_6_7.jpg", 512}}));
  EXPECT_EQ(items.back().Status, statusSuspectedDamaged);
}

}  // namespace
}  // namespace vantrel
