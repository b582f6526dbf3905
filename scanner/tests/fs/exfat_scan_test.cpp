// The exFAT scanner on crafted volumes: boot sector, directory chains, entry sets, names, the
// walk, and what readFile decides for each candidate.
#include <gtest/gtest.h>

#include "fat_crafted_images.h"
#include "fs/exfat_volume.h"
#include "scan/scan_state_report.h"

namespace vantrel {
namespace {

using test::fat::CraftedVolume;
using test::fat::Entry;
using test::fat::ExfatFile;
using test::fat::exfatSet;

// The mark that closes a FAT chain. The tests hand it to writeDir for the last cluster of a
// directory and set it by hand on the last cluster of a chained file.
constexpr std::uint32_t endOfChain = 0xFFFFFFFF;
using NamesAndSizes = std::vector<std::pair<std::string, std::uint64_t>>;

// Keeps the order in which the scan listed the items, so a comparison checks the walk as well as
// its finds. Crafted files often share a data cluster; their differing sizes help to show which
// entry set an item came from.
NamesAndSizes namesAndSizes(const std::vector<Item>& items) {
  NamesAndSizes out;
  for (const Item& i : items) out.emplace_back(i.Name, i.Size);
  return out;
}

// A failure to open the volume and a failure to walk it come back through the same Result, so a
// caller can tell them apart by the error text alone.
Result<std::vector<Item>> scan(CraftedVolume& v) {
  MemoryDevice disk = v.device();
  Result<exfatFS> fs = newExfatFS(disk, v.volume("exFAT"));
  if (!fs) return fail(fs.error());
  StandaloneScanState live;
  return fs->scanDeleted(live.report);
}

// Leaves inUse at its default, which makes the set a deleted one. A name of up to 15 units gives
// three entries (file, stream, one name entry), and the tests that index into a set or count
// entries rely on that.
std::vector<Entry> deletedFile(std::u16string name, std::uint32_t first, std::uint64_t length,
                               bool contiguous = true) {
  return exfatSet(
      {.name = std::move(name), .first = first, .length = length, .contiguous = contiguous});
}
// The length is one 512-byte cluster, so a directory hung below the root has room for 16 entries.
std::vector<Entry> liveDir(std::u16string name, std::uint32_t first) {
  return exfatSet(
      {.name = std::move(name), .inUse = true, .directory = true, .first = first, .length = 512});
}
std::vector<Entry> concat(std::initializer_list<std::vector<Entry>> parts) {
  std::vector<Entry> all;
  for (const auto& p : parts) test::fat::append(all, p);
  return all;
}

// Sectors of 512 bytes (shift 9) to 4096 bytes (shift 12) open, and a cluster shift of 64 is
// refused. Shift 63 opens although 2^(9+63) bytes do not fit in 64 bits: that size is turned down
// later, when the root is read (see RootFailures).
TEST(NewExfatFS, SectorAndClusterShifts) {
  struct Case {
    std::uint8_t bpsShift, spcShift;
    bool ok;
  };
  for (const Case c : {Case{8, 0, false}, Case{13, 0, false}, Case{9, 0, true}, Case{12, 0, true},
                       Case{9, 63, true}, Case{9, 64, false}, Case{255, 0, false}}) {
    CraftedVolume v = test::fat::exfatVolume(10);
    v.boot()[108] = c.bpsShift;
    v.boot()[109] = c.spcShift;
    MemoryDevice disk = v.device();
    const Result<exfatFS> fs = newExfatFS(disk, v.volume("exFAT"));
    EXPECT_EQ(fs.has_value(), c.ok) << int(c.bpsShift) << "/" << int(c.spcShift);
    if (!fs) {
      EXPECT_EQ(fs.error().text(), "invalid sector/cluster size");
    }
  }
  CraftedVolume v = test::fat::exfatVolume(10, 1 << 20);
  MemoryDevice disk = v.device();
  const Result<exfatFS> fs = newExfatFS(disk, v.volume("exFAT"));
  ASSERT_TRUE(fs);
  EXPECT_EQ(fs->base, 1 << 20);
  EXPECT_EQ(fs->clusterSize, 512u);
  EXPECT_EQ(fs->fatOffset, 24u);
  EXPECT_EQ(fs->clusterCount, 10u);
  EXPECT_EQ(fs->rootCluster, 2u);
  // Cluster numbers start at 2, so cluster 3 lies (3 - 2) * 512 bytes into the heap.
  EXPECT_EQ(*fs->clusterOffset(3), static_cast<std::int64_t>(v.heapAt + 512));
}

TEST(ExfatScan, RootFailures) {
  struct Case {
    const char* what;
    std::uint8_t spcShift;
    std::uint32_t root;
    const char* error;
  };
  // 512 << 16 is 32 MiB and over the limit. Ten clusters are numbered 2 to 11, which makes 12 the
  // first root out of range.
  for (const Case c : {Case{"32 MiB clusters", 16, 2, "cluster too large"},
                       Case{"clusters past 64 bits", 63, 2, "cluster too large"},
                       Case{"root 0", 0, 0, "invalid directory cluster"},
                       Case{"root 1", 0, 1, "invalid directory cluster"},
                       Case{"root past the last cluster", 0, 12, "invalid directory cluster"}}) {
    CraftedVolume v = test::fat::exfatVolume(10);
    v.boot()[109] = c.spcShift;
    test::fat::put32(v.boot(), 96, c.root);
    const Result<std::vector<Item>> items = scan(v);
    ASSERT_FALSE(items) << c.what;
    EXPECT_EQ(items.error().text(), c.error) << c.what;
  }
  // 16 MiB clusters are still read: here the device ends inside the root's first cluster.
  CraftedVolume v = test::fat::exfatVolume(10);
  // 512 << 15 is 16 MiB, the largest size let through, so the error comes from the read running
  // off the small image and not from the size test.
  v.boot()[109] = 15;
  const Result<std::vector<Item>> items = scan(v);
  ASSERT_FALSE(items);
  EXPECT_EQ(items.error().text(), "unexpected EOF");
}

TEST(ExfatReadDir, ChainsEndAtZeroEndMarkRepeatOrCap) {
  CraftedVolume v = test::fat::exfatVolume(5200);
  // Marks each cluster with the low byte of its own number, so the bytes readDir returns tell
  // which clusters it read and in what order. The chains compared cluster by cluster stay below
  // 256, where that byte is the whole number.
  for (std::uint32_t c = 2; c < 5202; ++c) v.cluster(c)[0] = static_cast<std::uint8_t>(c);
  v.setFat(10, 0);
  // A ring: 22 points back to 20. The walk must notice the repeat, or it would go round until the
  // cap; it returns the three clusters without an error.
  v.setFat(20, 21), v.setFat(21, 22), v.setFat(22, 20);
  v.setFat(30, 31), v.setFat(31, 0xFFFFFFF7);  // out of range: ends through the range test
  // Links 100 to 5200, a chain of 5101 clusters, longer than the cap of 4096.
  for (std::uint32_t c = 100; c < 5200; ++c) v.setFat(c, c + 1);
  MemoryDevice disk = v.device();
  const Result<exfatFS> fs = newExfatFS(disk, v.volume("exFAT"));
  ASSERT_TRUE(fs);
  auto clustersOf = [&](std::uint32_t first) {
    std::vector<std::uint32_t> read;
    const Result<Bytes> bytes = fs->readDir(first);
    EXPECT_TRUE(bytes);
    // EXPECT_TRUE does not leave the lambda, so the loop tests bytes itself before using it.
    for (std::size_t at = 0; bytes && at < bytes->size(); at += 512) read.push_back((*bytes)[at]);
    return read;
  };
  EXPECT_EQ(clustersOf(10), std::vector<std::uint32_t>{10});
  EXPECT_EQ(clustersOf(20), (std::vector<std::uint32_t>{20, 21, 22}));
  EXPECT_EQ(clustersOf(30), (std::vector<std::uint32_t>{30, 31}));
  // The cap cuts the directory short and is not an error: the 4096 clusters read so far are
  // returned.
  EXPECT_EQ(fs->readDir(100)->size(), 4096u * 512);
}

TEST(Utf16Name, DropsFillersCutsToLengthDecodesPairs) {
  // Skips the file and stream entries and passes views of the name entries. The views point into
  // set, which has to live until utf16Name returns. A length of 0 means no cut.
  auto nameOf = [](std::u16string units, std::uint8_t length) {
    const std::vector<Entry> set = exfatSet({.name = std::move(units)});
    std::vector<ByteView> names;
    for (std::size_t i = 2; i < set.size(); ++i) names.emplace_back(set[i]);
    return utf16Name(names, length);
  };
  EXPECT_EQ(nameOf(u"假期照片 海边 2024 年夏天的一个很长的文件名.jpg", 0),
            "假期照片 海边 2024 年夏天的一个很长的文件名.jpg");
  EXPECT_EQ(nameOf(u"abcdefghijklmno", 5), "abcde");
  EXPECT_EQ(nameOf(u"abcdefghijklmno", 0), "abcdefghijklmno");
  EXPECT_EQ(nameOf(u"abc.jpg", 200), "abc.jpg");
  // The count of 9 is spelled out because the literal holds a NUL. Both fillers are dropped where
  // they stand and do not end the name: nine units give the seven characters of abc.png.
  EXPECT_EQ(nameOf(std::u16string(u"a\uFFFFb\u0000c.png", 9), 9), "abc.png");
  EXPECT_EQ(nameOf(u"\U0001F600.gif", 0), "\U0001F600.gif");
  // A low surrogate with no high one before it becomes U+FFFD, and the units after it are kept.
  EXPECT_EQ(nameOf(std::u16string{0xDC00, u'.', u'g', u'i', u'f'}, 0), "\uFFFD.gif");
  EXPECT_EQ(nameOf(std::u16string(20, 0xFFFF), 20), "");
  EXPECT_EQ(utf16Name({}, 3), "");
}

TEST(ExfatScan, EntrySets) {
  CraftedVolume v = test::fat::exfatVolume(100);
  // Secondary entries count whatever their own in-use bit says.
  std::vector<Entry> mixedBits = deletedFile(u"mixed bits.jpg", 10, 300);
  // 0xC0 is the stream entry's type with the in-use bit (0x80) set, inside a set whose first entry
  // is marked deleted.
  mixedBits[1][0] = 0xC0;
  // Count 19: passed over as one entry; the set inside its reach is still found.
  std::vector<Entry> nineteen = deletedFile(u"nineteen.jpg", 10, 1);
  // Byte 1 counts the secondaries. A set needs 18 at most: a stream and 17 name entries of 15
  // units for 255. This one starts at entry 3 and would reach entry 22 of the 32 in two clusters,
  // so it is the count that rules it out and not the directory's end.
  nineteen[0][1] = 19;
  // No stream: nothing, and the walk resumes after the whole set, so the file-like entry
  // inside it never starts a set of its own.
  std::vector<Entry> noStream = exfatSet({.name = u"x"});
  noStream.erase(noStream.begin() + 1);
  std::vector<Entry> hidden = deletedFile(u"hidden.jpg", 10, 2);
  noStream[0][1] = 1;
  // The first entry of hidden.jpg becomes the sole secondary of the set without a stream. Its own
  // stream and name follow in afterHidden, so a walk that moved on by one entry here would find a
  // complete set and list hidden.jpg with size 2.
  noStream[1] = hidden[0];
  noStream[1][1] = 2;
  std::vector<Entry> afterHidden = {hidden[1], hidden[2]};
  // Count 0 and a set running past the directory's end: passed over as single entries.
  std::vector<Entry> zero = deletedFile(u"zero.jpg", 10, 3);
  zero[0][1] = 0;
  v.writeDir({2, 3},
             concat({mixedBits, nineteen, deletedFile(u"after nineteen.png", 10, 400), noStream,
                     afterHidden, zero, deletedFile(u"after zero.gif", 10, 500)}),
             endOfChain);
  const Result<std::vector<Item>> items = scan(v);
  ASSERT_TRUE(items);
  EXPECT_EQ(namesAndSizes(*items),
            (NamesAndSizes{
                {"mixed bits.jpg", 300}, {"after nineteen.png", 400}, {"after zero.gif", 500}}));
}

TEST(ExfatScan, WhatProducesNoItem) {
  CraftedVolume v = test::fat::exfatVolume(100);
  // A relevant deleted file inside a deleted directory: its absence from the result shows that the
  // walk does not enter such a directory.
  v.writeDir({20}, deletedFile(u"inside deleted dir.jpg", 10, 5), endOfChain);
  std::vector<Entry> runsPastEnd = deletedFile(u"cut.jpg", 10, 9);
  runsPastEnd.pop_back();
  // The sets before "before end.jpg" fail for a directory flag, no data, a first cluster below 2,
  // an extension not looked for, a name of fillers, or being in use. The all-zero entry ends the
  // directory, although a complete set follows it.
  v.writeDir(
      {2, 3},
      concat({exfatSet({.name = u"deleted dir", .directory = true, .first = 20, .length = 512}),
              deletedFile(u"empty.jpg", 10, 0),
              deletedFile(u"cluster0.jpg", 0, 10),
              deletedFile(u"cluster1.jpg", 1, 10),
              deletedFile(u"notes.txt", 10, 10),
              deletedFile(std::u16string(15, 0xFFFF), 10, 10),
              deletedFile(std::u16string(15, 0x0000), 10, 10),
              exfatSet({.name = u"live.jpg", .inUse = true, .first = 10, .length = 10}),
              deletedFile(u"before end.jpg", 10, 7),
              {Entry{}},
              deletedFile(u"after end.jpg", 10, 8)}),
      endOfChain);
  Result<std::vector<Item>> items = scan(v);
  ASSERT_TRUE(items);
  EXPECT_EQ(namesAndSizes(*items), (NamesAndSizes{{"before end.jpg", 7}}));

  // A set whose secondaries run past the directory's last byte is passed over.
  CraftedVolume cut = test::fat::exfatVolume(100);
  std::vector<Entry> tail(13);
  test::fat::append(tail, deletedFile(u"cut.jpg", 10, 9));  // entries 13..15, and one beyond
  tail[13][1] = 3;
  cut.writeDir({2}, tail, endOfChain);
  items = scan(cut);
  ASSERT_TRUE(items);
  EXPECT_TRUE(items->empty());
}

TEST(ExfatScan, ReaderVerdictsAndVideosReadByParts) {
  CraftedVolume v = test::fat::exfatVolume(100);
  for (std::uint32_t c = 2; c < 102; ++c) std::fill_n(v.cluster(c).begin(), 512, c);
  v.setFat(40, 0);
  // Two clusters that point at each other: loop.jpg needs four clusters for its 2000 bytes, so the
  // chain repeats before the data is complete.
  v.setFat(50, 60), v.setFat(60, 50);
  v.setFat(70, 5000);
  Bytes image = v.image;
  // Cluster 92 keeps 100 bytes. The 700-byte file that starts at cluster 91 needs 188 of them.
  image.resize(v.heapAt + 90 * 512 + 100);  // the device ends inside cluster 92
  v.image = image;
  // film.mov would take 390,625 clusters in a heap of 100. huge.jpg, one byte over 128 MiB, would
  // not fit either, but it gets the note about its size, so that test comes before the one on its
  // clusters.
  v.writeDir(
      {2, 3},
      concat({deletedFile(u"film.mov", 10, 200'000'000), deletedFile(u"huge.jpg", 10, 134'217'729),
              deletedFile(u"chained.jpg", 40, 1000, false),
              deletedFile(u"loop.jpg", 50, 2000, false),
              deletedFile(u"chain leaves the heap.jpg", 70, 1000, false),
              deletedFile(u"past the device.jpg", 91, 700),
              deletedFile(u"far past the device.jpg", 95, 10)}),
      endOfChain);
  const Result<std::vector<Item>> items = scan(v);
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 7u);
  // A video is read by parts, so no size is too large for it; its clusters must still lie in
  // the heap.
  EXPECT_EQ((*items)[0].Status, "无法验证");
  EXPECT_EQ((*items)[0].Note, "cluster chain invalid");
  EXPECT_EQ((*items)[0].Kind, "视频");
  const char* notes[] = {"文件超过 128 MB，MVP 暂不做完整结构验证",
                         "cluster chain ended early",
                         "cluster chain invalid",
                         "cluster chain invalid",
                         "unexpected EOF",
                         "unexpected EOF"};
  for (std::size_t i = 1; i < 7; ++i) {
    EXPECT_EQ((*items)[i].Status, "无法验证") << (*items)[i].Name;
    EXPECT_EQ((*items)[i].Note, notes[i - 1]) << (*items)[i].Name;
  }
}

TEST(ExfatReadFile, ContiguousOrAlongTheFat) {
  CraftedVolume v = test::fat::exfatVolume(100);
  for (std::uint32_t c = 2; c < 102; ++c) std::fill_n(v.cluster(c).begin(), 512, c);
  v.setFat(10, 0);  // a contiguous file must not look here
  // The chain runs 30, 70, 31, so a reader that simply went on from 30 would return 31 at byte 512
  // in place of 70.
  v.setFat(30, 70), v.setFat(70, 31), v.setFat(31, endOfChain);
  MemoryDevice disk = v.device();
  const Result<exfatFS> fs = newExfatFS(disk, v.volume("exFAT"));
  ASSERT_TRUE(fs);

  const auto readsBefore = disk.readCount();
  Result<Bytes> data = fs->readFile(10, 3 * 512, true);
  ASSERT_TRUE(data) << data.error().text();
  EXPECT_EQ(disk.readCount() - readsBefore, 3u) << "three clusters, no FAT lookup";
  EXPECT_EQ((*data)[0], 10);
  EXPECT_EQ((*data)[512], 11);
  EXPECT_EQ((*data)[1535], 12);

  // The same file without the contiguous flag is looked up in the FAT, where cluster 10 holds 0:
  // the chain is over after one cluster of three.
  data = fs->readFile(10, 3 * 512, false);
  ASSERT_FALSE(data);
  EXPECT_EQ(data.error().text(), "cluster chain ended early");

  // Two whole clusters and 76 bytes of the third: the result is cut to the file's length and not
  // rounded up to clusters.
  data = fs->readFile(30, 1100, false);
  ASSERT_TRUE(data) << data.error().text();
  ASSERT_EQ(data->size(), 1100u);
  EXPECT_EQ((*data)[0], 30);
  EXPECT_EQ((*data)[512], 70);
  EXPECT_EQ((*data)[1099], 31);

  // Cluster 101 is the last one, so 1024 bytes would need 102 as well: a valid start with a run
  // that leaves the heap. The three calls below are refused for the start cluster or the length
  // itself, with another message.
  EXPECT_EQ(fs->readFile(101, 1024, true).error().text(), "cluster chain invalid");
  EXPECT_EQ(fs->readFile(0, 1, true).error().text(), "invalid file allocation");
  EXPECT_EQ(fs->readFile(102, 1, true).error().text(), "invalid file allocation");
  EXPECT_EQ(fs->readFile(10, 0, true).error().text(), "invalid file allocation");
}

TEST(ExfatReadFile, ABadBlockFailsARunAtOnce) {
  CraftedVolume v = test::fat::exfatVolume(100);
  const auto at = [&](std::uint32_t c) { return v.cluster(c).data() - v.image.data(); };
  // A 60-cluster file whose last clusters hold a bad block.
  test::fat::FailingDevice disk(v.image, at(66), at(67));
  const Result<exfatFS> opened = newExfatFS(disk, v.volume("exFAT"));
  ASSERT_TRUE(opened);
  // A copy, because opened is const and the loop switches dataInRuns.
  exfatFS fs = *opened;
  for (const bool inRuns : {false, true}) {
    SCOPED_TRACE(inRuns ? "in runs" : "cluster by cluster");
    fs.dataInRuns = inRuns;
    const auto readsBefore = disk.readCount();
    // The file covers clusters 10 to 69 and the bad one is 66. Cluster by cluster, 56 reads come
    // before it.
    const Result<Bytes> data = fs.readFile(10, 60 * 512, true);
    ASSERT_FALSE(data);
    EXPECT_EQ(data.error().text(), "I/O error");
    // The same answer either way; in runs it takes one read, not one per cluster before it,
    // and the few that find the bad block among the run's blocks (under 16: at most four
    // halvings of two reads).
    if (inRuns) {
      EXPECT_LE(disk.readCount() - readsBefore, 1u + 2 * 4);
    }
  }
}

TEST(ExfatReadFile, ClusterOffsetsBeyondAnyDiskAreEndOfData) {
  CraftedVolume v = test::fat::exfatVolume(100);
  test::fat::put32(v.boot(), 88, 0xFFFFFFFF);  // heap offset
  v.boot()[109] = 40;                          // 2^49-byte clusters
  // Makes the count so large that cluster 0xFFFFFF00 is in range. At 2^49 bytes a cluster it would
  // lie near 2^81, beyond a 64-bit offset, so the lookup has to fail and not return a wrapped
  // position.
  test::fat::put32(v.boot(), 92, 0xFFFFFFF0);
  MemoryDevice disk = v.device();
  const Result<exfatFS> fs = newExfatFS(disk, v.volume("exFAT"));
  ASSERT_TRUE(fs);
  EXPECT_EQ(fs->readFile(0xFFFFFF00, 100, true).error().text(), "unexpected EOF");
  EXPECT_FALSE(fs->clusterOffset(0xFFFFFF00));
}

// Root: del a, DIR1, del b, DIR2 again.  DIR1: del c, DIR2, del d.  DIR2: del e.
TEST(ExfatScan, DepthFirstInEntryOrderEachDirectoryOnce) {
  CraftedVolume v = test::fat::exfatVolume(100);
  // CROSS names cluster 4, which DIR2 has already led to by then. Visits are told apart by cluster
  // and not by name, so e.mov is listed once.
  v.writeDir({2},
             concat({deletedFile(u"a.mov", 50, 1), liveDir(u"DIR1", 3),
                     deletedFile(u"b.mov", 50, 2), liveDir(u"CROSS", 4)}),
             endOfChain);
  v.writeDir(
      {3},
      concat({deletedFile(u"c.mov", 50, 3), liveDir(u"DIR2", 4), deletedFile(u"d.mov", 50, 4)}),
      endOfChain);
  v.writeDir({4}, deletedFile(u"e.mov", 50, 5), endOfChain);
  const Result<std::vector<Item>> items = scan(v);
  ASSERT_TRUE(items);
  EXPECT_EQ(namesAndSizes(*items),
            (NamesAndSizes{{"a.mov", 1}, {"c.mov", 3}, {"e.mov", 5}, {"d.mov", 4}, {"b.mov", 2}}));
}

TEST(ExfatScan, UnreadableOrInvalidSubdirectoryIsSkipped) {
  CraftedVolume v = test::fat::exfatVolume(2000);
  // Cluster 40 is in range but cannot be read; 5000 lies outside the heap. after.mov stands behind
  // both to show that the walk goes on.
  v.writeDir(
      {2},
      concat({liveDir(u"BAD", 40), liveDir(u"OUTSIDE", 5000), deletedFile(u"after.mov", 50, 9)}),
      endOfChain);
  v.writeDir({40}, deletedFile(u"inside.mov", 50, 9), endOfChain);
  const auto sub = static_cast<std::int64_t>(v.heapAt + 38 * 512);
  test::fat::FailingDevice disk(v.image, sub, sub + 512);
  const Result<exfatFS> fs = newExfatFS(disk, v.volume("exFAT"));
  ASSERT_TRUE(fs);
  StandaloneScanState live;
  const Result<std::vector<Item>> items = fs->scanDeleted(live.report);
  ASSERT_TRUE(items);
  EXPECT_EQ(namesAndSizes(*items), (NamesAndSizes{{"after.mov", 9}}));
  // Neither folder's entries were listed, and the scan says so.
  EXPECT_EQ(live.state.Warning, "2 个文件夹无法读取，其中的已删除文件可能未列出。");
}

TEST(ExfatScan, AFatBlockThatCutsAFoldersChainIsSaid) {
  // The root's 18 entries fill cluster 2 and go on in cluster 41; the FAT entry that says so
  // cannot be read, and exFAT keeps no second FAT.
  CraftedVolume v = test::fat::exfatVolume(2000);
  std::vector<Entry> root;
  // Six sets of three entries: a to e take entries 0 to 14, while f starts at entry 15, the last
  // of cluster 2, and has its stream and name in cluster 41.
  for (char16_t n = u'a'; n < u'a' + 6; ++n)
    test::fat::append(root, deletedFile({n, u'.', u'j', u'p', u'g'}, 50, 9));
  v.writeDir({2, 41}, root, endOfChain);
  // The intact image lists all six, so the shorter list below is due to the failing block.
  ASSERT_EQ(namesAndSizes(*scan(v)).size(), 6u);

  const auto fat = static_cast<std::int64_t>(v.fatAt);
  // The first 512 bytes of the FAT hold the entries of clusters 0 to 127, cluster 2 among them.
  test::fat::FailingDevice disk(v.image, fat, fat + 512);
  const Result<exfatFS> fs = newExfatFS(disk, v.volume("exFAT"));
  ASSERT_TRUE(fs);
  StandaloneScanState live;
  const Result<std::vector<Item>> items = fs->scanDeleted(live.report);
  ASSERT_TRUE(items);
  // f.jpg is missing because its set has lost its secondaries. The scan still succeeds and leaves
  // it to the warning to say that a folder may be incomplete.
  EXPECT_EQ(namesAndSizes(*items),
            (NamesAndSizes{{"a.jpg", 9}, {"b.jpg", 9}, {"c.jpg", 9}, {"d.jpg", 9}, {"e.jpg", 9}}));
  EXPECT_EQ(live.state.Warning,
            "FAT 表有 1 块在所有副本中都无法读取，经过这些块的文件夹可能不完整。");
}

}  // namespace
}  // namespace vantrel
