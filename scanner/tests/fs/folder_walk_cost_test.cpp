// What a FAT32 or exFAT folder walk costs and tells: a folder in pieces read at the cost of its
// own clusters, a full list that stops the reading of further files (counted instead, on NTFS
// too), and a progress bar that moves during the walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "disk/read_ahead.h"
#include "disk/volume_locator.h"
#include "fat_crafted_images.h"
#include "fixture_images.h"
#include "fs/exfat_volume.h"
#include "fs/fat32_volume.h"
#include "fs/ntfs_volume.h"
#include "scan/read_log.h"
#include "scan/scan_state_report.h"

namespace vantrel {
namespace {

using test::fat::CraftedVolume;
using test::fat::Entry;

// The two kinds close a chain with different marks: a FAT32 entry holds 28 bits, an exFAT entry
// all 32. Card::chain picks the one that fits the volume under test.
constexpr std::uint32_t fat32EndOfChain = 0x0FFFFFFF;
constexpr std::uint32_t exfatEndOfChain = 0xFFFFFFFF;
// The byte budgets below are counted in units of this size; it holds eight of the crafted volumes'
// 512-byte clusters.
constexpr std::int64_t block = 4096;

// A crafted volume of either kind, each cluster marked with its number in its first 4 bytes.
struct Card {
  bool exfat;
  CraftedVolume v;
  // Cluster numbers start at 2, so the last valid one is clusters + 1. The mark lets a test tell
  // from the bytes alone which clusters came back, and in what order.
  explicit Card(bool isExfat, std::uint32_t clusters = 3000)
      : exfat(isExfat),
        v(isExfat ? test::fat::exfatVolume(clusters) : test::fat::fat32Volume(clusters)) {
    for (std::uint32_t c = 2; c < clusters + 2; ++c) test::fat::put32(v.cluster(c), 0, c);
  }
  const char* name() const { return exfat ? "exFAT" : "FAT32"; }
  // Links each cluster to the one after it in the list and gives the last the end mark. The order
  // of the list is the order of the folder's bytes, so clusters may go backwards or leave gaps; an
  // empty list changes nothing.
  void chain(const std::vector<std::uint32_t>& clusters) {
    for (std::size_t i = 0; i < clusters.size(); ++i) {
      v.setFat(clusters[i], i + 1 < clusters.size() ? clusters[i + 1]
                            : exfat                  ? exfatEndOfChain
                                                     : fat32EndOfChain);
    }
  }
  // Cluster 2 is the first of the heap, so cluster 10 lies 8 * 512 = 4096 bytes into it. The
  // argument must be at least 2, or the unsigned subtraction wraps.
  std::int64_t offsetOf(std::uint32_t cluster) const {
    return static_cast<std::int64_t>(v.heapAt + (cluster - 2) * 512ull);
  }
};

// readDir of `first` on `disk`, plain (one read per cluster) or through the fast scan's windows.
Result<Bytes> readDir(Card& card, Device& disk, std::uint32_t first, bool fast) {
  // Both windows are declared before the volume that gets pointers to them, so they outlive it.
  // They are separate, so that moving between FAT and folder does not make one window serve two
  // distant places. With `fast` false the volume never gets them.
  ReadAhead fat(disk), directories(disk);
  if (card.exfat) {
    Result<exfatFS> fs = newExfatFS(disk, card.v.volume("exFAT"));
    if (!fs) return fail(fs.error());
    if (fast) fs->fatReads = &fat, fs->dirReads = &directories;
    return fs->readDir(first);
  }
  Result<fat32FS> fs = newFat32FS(disk, card.v.volume("FAT32"));
  if (!fs) return fail(fs.error());
  if (fast) fs->fatReads = &fat, fs->dirReads = &directories;
  return fs->readDir(first);
}

// Takes the number at the start of each 512-byte cluster, which gives back the chain as it was
// read. Only whole clusters written by Card and not overwritten since carry such a number.
std::vector<std::uint32_t> markers(const Bytes& bytes) {
  std::vector<std::uint32_t> found;
  for (std::size_t at = 0; at + 4 <= bytes.size(); at += 512) found.push_back(le32(bytes, at));
  return found;
}

struct Logged {
  // Must stay declared before `disk`: members are initialised in this order, and the constructor
  // hands the finished log to logReads. The test keeps its own share and reads the ranges from it
  // afterwards.
  std::shared_ptr<ReadLog> log = std::make_shared<ReadLog>(true);
  std::unique_ptr<Device> disk;
  explicit Logged(std::unique_ptr<Device> inner) : disk(logReads(std::move(inner), log)) {}
  // Reads starting in the cluster heap (the FAT and its window start before it), and their bytes.
  std::pair<std::uint64_t, std::uint64_t> heapReads(std::int64_t heapAt) const {
    std::uint64_t reads = 0, bytes = 0;
    for (const auto& [offset, length] : log->ranges) {
      if (offset < heapAt) continue;
      ++reads;
      bytes += length;
    }
    return {reads, bytes};
  }
};

// Each layout is read twice, plainly and through the windows. The plain read proves the chain is
// followed in order, the fast one must give the same bytes, and its log shows what that cost in
// the heap.
TEST(FolderInPieces, IsReadAtTheCostOfItsOwnClusters) {
  // 512-byte clusters: 192 of them make the gap a seek costs.
  const struct {
    const char* layout;
    // Clusters in folder order. In "backwards and mixed", cluster 13 comes after 1200 in the chain
    // but lies next to 10 to 12 on the disk; three reads suffice only if it shares theirs.
    std::vector<std::uint32_t> chain;
    std::uint64_t reads;      // in the heap, fast
    // An upper bound, with room for rounding to whole blocks. The run 100 to 108 starts 98 * 512 =
    // 50176 bytes into the heap and ends at 54784, so its 4608 bytes touch two blocks.
    std::uint64_t maxBytes;   // read there, fast
  } cases[] = {
      {"far apart", {10, 600, 1200, 1800, 2400}, 5, 5 * block},
      {"one run", {100, 101, 102, 103, 104, 105, 106, 107, 108}, 1, 2 * block},
      {"small gaps joined", {10, 12, 14, 16, 18}, 1, 2 * block},
      {"gap just under a seek's cost", {300, 300 + 180}, 1, 181 * 512 + 2 * block},
      {"gap over a seek's cost", {300, 300 + 200}, 2, 2 * block},
      {"backwards and mixed", {2400, 10, 11, 12, 1200, 13}, 3, 4 * block},
  };
  for (const bool exfat : {false, true}) {
    for (const auto& c : cases) {
      // A fresh card for each layout, so no links of an earlier chain remain in the FAT.
      Card card(exfat);
      SCOPED_TRACE(std::string(card.name()) + ", " + c.layout);
      card.chain(c.chain);
      Logged plainDisk(std::make_unique<MemoryDevice>(card.v.image));
      const Result<Bytes> plain = readDir(card, *plainDisk.disk, c.chain.front(), false);
      ASSERT_TRUE(plain) << plain.error().text();
      EXPECT_EQ(markers(*plain), c.chain);

      Logged fastDisk(std::make_unique<MemoryDevice>(card.v.image));
      const Result<Bytes> fast = readDir(card, *fastDisk.disk, c.chain.front(), true);
      ASSERT_TRUE(fast) << fast.error().text();
      EXPECT_EQ(*fast, *plain);
      const auto [reads, bytes] = fastDisk.heapReads(static_cast<std::int64_t>(card.v.heapAt));
      // The count is exact, since both an extra seek and a joined gap that should have been
      // skipped are failures. The two "gap" layouts sit on either side of the limit, with 179 and
      // 199 clusters between their ends against 192.
      EXPECT_EQ(reads, c.reads);
      EXPECT_LE(bytes, c.maxBytes);
    }
  }
}

// Joining reads over a gap brings in blocks the folder does not own. An error there must not reach
// the caller, while an error under the folder's own clusters must, and the plain and the fast way
// have to agree on both.
TEST(FolderInPieces, ABadBlockFailsOnlyTheFolderOverIt) {
  // The folder's clusters lie in blocks 1 and 7 of the heap (8 clusters a block), joined into
  // one read; blocks 2 to 6 hold other data.
  const std::vector<std::uint32_t> chain = {10, 11, 60, 61};
  for (const bool exfat : {false, true}) {
    const struct {
      const char* where;
      // Any cluster inside the block to fail; the whole block around it is made bad. Cluster 30
      // lies 14336 bytes into the heap, in block 3, and cluster 60 lies 29696 bytes in, in block
      // 7.
      std::uint32_t badCluster;
      bool folderFails;
    } cases[] = {{"in the gap", 30, false}, {"in the folder", 60, true}};
    for (const auto& c : cases) {
      Card card(exfat);
      SCOPED_TRACE(std::string(card.name()) + ", bad block " + c.where);
      // Blocks are counted from the start of the disk and clusters from the heap. Only with an
      // aligned heap does a bad block cover eight whole clusters, 26 to 33 for the gap case, and
      // leave the folder's own alone.
      ASSERT_EQ(card.v.heapAt % block, 0u);
      card.chain(chain);
      const std::int64_t bad = card.offsetOf(c.badCluster) / block * block;
      for (const bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast" : "plain");
        test::fat::FailingDevice disk(card.v.image, bad, bad + block);
        const Result<Bytes> read = readDir(card, disk, chain.front(), fast);
        if (c.folderFails) {
          ASSERT_FALSE(read);
          EXPECT_EQ(read.error().text(), "I/O error");
        } else {
          // On the fast way the joined read spans the bad block, so its failure alone cannot
          // decide the result: the folder's clusters still have to arrive, complete and in order.
          ASSERT_TRUE(read) << read.error().text();
          EXPECT_EQ(markers(*read), chain);
        }
      }
    }
  }
}

// A recording report: items, progress and gaps as the scanner tells them.
class RecordingReport final : public ScanReport {
 public:
  void itemAdded(const Item& item, std::size_t) override { items.push_back(item.Name); }
  bool mayStorePreview() const override { return false; }
  void progress(std::string, std::int64_t percent) override { percents.push_back(percent); }
  // Counts of one kind add up over repeated calls, which relies on `gaps` starting at zero.
  void gap(ScanGap kind, std::uint64_t count) override {
    gaps[static_cast<std::size_t>(kind)] += count;
  }
  std::vector<std::string> items;
  std::vector<std::int64_t> percents;
  ScanGaps gaps{};
};

TEST(FullList, FurtherDeletedFilesAreCountedNotRead) {
  // 30 deleted photos, each in its own 4 KiB block far from the FAT and the folders, then a
  // deleted file of no relevant kind; the list takes 10.
  constexpr std::uint32_t photos = 30, firstData = 2000, stride = 16;
  for (const bool exfat : {false, true}) {
    Card card(exfat);
    std::vector<Entry> entries;
    auto add = [&](const std::string& name, std::uint32_t cluster, std::uint32_t size) {
      if (exfat) {
        test::fat::append(entries, test::fat::exfatSet({.name = std::u16string(name.begin(), name.end()),
                                                        .first = cluster,
                                                        .length = size}));
      } else {
        // Builds the 11-byte short name: "P100.JPG" becomes "P100", four spaces and "JPG". The
        // deleted mark 0xE5 then replaces the "P", so that letter is lost on FAT32.
        std::string name11 = name.substr(0, name.find('.'));
        name11.resize(8, ' ');
        name11 += name.substr(name.find('.') + 1);
        name11[0] = '\xE5';
        entries.push_back(test::fat::shortEntry(name11, 0x20, cluster, size, true));
      }
    };
    for (std::uint32_t k = 0; k < photos; ++k) add("P" + std::to_string(100 + k) + ".JPG", firstData + stride * k, 700);
    add("NOTES.TXT", firstData + stride * photos, 700);
    std::vector<std::uint32_t> root;
    // A 512-byte cluster holds 16 entries of 32 bytes. The 31 FAT32 entries need clusters 2 and 3;
    // exFAT uses several entries for a file and so takes more.
    for (std::uint32_t c = 2; (c - 2) * 16 < entries.size(); ++c) root.push_back(c);
    card.v.writeDir(root, entries, exfat ? exfatEndOfChain : fat32EndOfChain);

    for (const bool fast : {false, true}) {
      SCOPED_TRACE(std::string(card.name()) + (fast ? " fast" : " plain"));
      ScanTuning tuning = fast ? fastScanTuning() : ScanTuning{};
      // Set after the tuning is chosen, so the plain and the fast scan stop at the same small
      // limit.
      tuning.itemLimit = 10;
      Logged disk(std::make_unique<MemoryDevice>(card.v.image));
      StandaloneScanState state;
      Result<std::vector<Item>> items;
      if (exfat) {
        Result<exfatFS> fs = newExfatFS(*disk.disk, card.v.volume("exFAT"));
        ASSERT_TRUE(fs);
        items = fs->scanDeleted(state.report, tuning);
      } else {
        Result<fat32FS> fs = newFat32FS(*disk.disk, card.v.volume("FAT32"));
        ASSERT_TRUE(fs);
        items = fs->scanDeleted(state.report, tuning);
      }
      ASSERT_TRUE(items) << items.error().text();
      ASSERT_EQ(items->size(), 10u);
      for (std::size_t k = 0; k < 10; ++k) {
        // Only the end of the name is compared, because FAT32 no longer knows its first letter.
        // The order matters too: the list must hold the first ten photos of the folder.
        EXPECT_TRUE((*items)[k].Name.ends_with(std::to_string(100 + k) + ".JPG")) << (*items)[k].Name;
      }
      // The warning says that another 20 deleted files are not listed: 30 photos less the 10
      // listed. The text file is of no relevant kind and must not raise the count to 21.
      EXPECT_TRUE(state.state.Warning.ends_with("另有 20 个已删除文件未列出。")) << state.state.Warning;
      // The data of the listed photos was read, and none after them.
      for (std::uint32_t k = 0; k <= photos; ++k) {
        const std::int64_t from = card.offsetOf(firstData + stride * k), to = from + 700;
        // Two half-open ranges overlap when each starts before the other ends, so a read that
        // touches even one byte of the file counts. The loop runs up to and including `photos`,
        // whose index is the text file.
        const bool read = std::any_of(disk.log->ranges.begin(), disk.log->ranges.end(), [&](const auto& r) {
          return r.first < to && from < r.first + static_cast<std::int64_t>(r.second);
        });
        EXPECT_EQ(read, k < 10) << "file " << k;
      }
    }
  }
}

TEST(FullList, NtfsCountsTheDeletedRecordsAfterItWithoutReadingThem) {
  const std::filesystem::path path = test::fixtureDir() / "ntfs/ntfs-mbr.img";
  const auto scanWithLimit = [&](std::size_t limit, StandaloneScanState& state, ReadLog& log) {
    auto opened = openDeviceReadOnly(path.string());
    EXPECT_TRUE(opened);
    // An ASSERT cannot be used in a lambda that returns a value, so a failure is recorded and an
    // empty list returned; the size checks of the callers then end the test.
    if (!opened) return std::vector<Item>{};
    Logged disk(std::move(*opened));
    const Result<locatedVolume> volume = findFilesystemBoot(*disk.disk, std::filesystem::file_size(path));
    EXPECT_TRUE(volume);
    Result<ntfsFS> fs = newNTFS(*disk.disk, *volume);
    EXPECT_TRUE(fs);
    if (!volume || !fs) return std::vector<Item>{};
    ScanTuning tuning = fastScanTuning();
    tuning.itemLimit = limit;
    Result<std::vector<Item>> items = fs->scanDeleted(state.report, tuning);
    EXPECT_TRUE(items);
    // The log kept by `disk` ends with this call, so its ranges are copied out for the comparison
    // of the two scans.
    log.ranges = disk.log->ranges;
    return items ? *items : std::vector<Item>{};
  };
  StandaloneScanState whole, cut;
  ReadLog wholeLog(true), cutLog(true);
  const std::vector<Item> all = scanWithLimit(5000, whole, wholeLog);
  ASSERT_GE(all.size(), 3u);
  // No warning means the first scan listed everything, which makes `all.size() - 1` the right
  // count to expect from the scan that stops at one item.
  EXPECT_EQ(whole.state.Warning, "");
  const std::vector<Item> first = scanWithLimit(1, cut, cutLog);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].Name, all[0].Name);
  EXPECT_TRUE(cut.state.Warning.ends_with("另有 " + std::to_string(all.size() - 1) + " 个已删除文件未列出。"))
      << cut.state.Warning;
  // Counting them read the MFT only: fewer bytes than the scan that read their data.
  const auto bytes = [](const ReadLog& log) {
    std::uint64_t n = 0;
    for (const auto& range : log.ranges) n += range.second;
    return n;
  };
  EXPECT_LT(bytes(cutLog), bytes(wholeLog));
}

TEST(WalkProgress, RisesWithinTheWalksShareOfTheBar) {
  for (const char* image : {"fat32/fat32-mbr.img", "exfat/exfat-gpt.img"}) {
    for (const bool fast : {false, true}) {
      SCOPED_TRACE(std::string(image) + (fast ? " fast" : " plain"));
      const std::filesystem::path path = test::fixtureDir() / image;
      auto disk = openDeviceReadOnly(path.string());
      ASSERT_TRUE(disk) << disk.error().text();
      const Result<locatedVolume> volume = findFilesystemBoot(**disk, std::filesystem::file_size(path));
      ASSERT_TRUE(volume) << volume.error().text();
      RecordingReport report;
      const ScanTuning tuning = fast ? fastScanTuning() : ScanTuning{};
      Result<std::vector<Item>> items;
      if (volume->filesystem == "exFAT") {
        Result<exfatFS> fs = newExfatFS(**disk, *volume);
        ASSERT_TRUE(fs);
        items = fs->scanDeleted(report, tuning);
      } else {
        Result<fat32FS> fs = newFat32FS(**disk, *volume);
        ASSERT_TRUE(fs);
        items = fs->scanDeleted(report, tuning);
      }
      ASSERT_TRUE(items) << items.error().text();
      ASSERT_FALSE(items->empty());
      const std::vector<std::int64_t>& p = report.percents;
      // Repeats are dropped by the set: 12, 12, 40, 70 would count as three steps. This check must
      // come first and must be an ASSERT, since front() and back() below need a list that is not
      // empty.
      ASSERT_GE(std::set<std::int64_t>(p.begin(), p.end()).size(), 3u) << "the bar hardly moved";
      // Equal neighbours are allowed; only a step back fails.
      EXPECT_TRUE(std::is_sorted(p.begin(), p.end()));
      EXPECT_GE(p.front(), 12);
      EXPECT_EQ(p.back(), 70) << "the walk's end is the top of its share";
    }
  }
}

}  // namespace
}  // namespace vantrel
