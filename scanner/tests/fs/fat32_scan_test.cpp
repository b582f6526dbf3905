// The FAT32 scanner on crafted volumes: boot sector, FAT chains, names, the walk and its
// limits, and what the contiguous reader decides for each candidate.
#include <gtest/gtest.h>
#include <pthread.h>

#include "fat_crafted_images.h"
#include "fs/fat32_volume.h"
#include "scan/scan_state_report.h"

namespace vantrel {
namespace {

using test::fat::CraftedVolume;
using test::fat::Entry;
using test::fat::lfnSlots;
using test::fat::shortEntry;

// FAT32 entries carry 28 significant bits, so this is the largest value one can hold. It lies far
// above every cluster number in these volumes, which is what makes a chain stop on it.
constexpr std::uint32_t endOfChain = 0x0FFFFFFF;
// Values for the attribute byte of a directory entry, byte 11. The walk enters a live entry
// carrying 0x10; 0x20 is the archive bit of an ordinary file.
constexpr std::uint8_t dirAttr = 0x10;
constexpr std::uint8_t fileAttr = 0x20;

// Keeps the order of the items, so comparing the result checks the walk order as well as the
// content. The size doubles as a tag: tests give their entries different sizes to show which entry
// a name came from.
std::vector<std::pair<std::string, std::uint64_t>> namesAndSizes(const std::vector<Item>& items) {
  std::vector<std::pair<std::string, std::uint64_t>> out;
  for (const Item& i : items) out.emplace_back(i.Name, i.Size);
  return out;
}

// Opens the crafted volume and runs the whole deleted scan over it. An open error is passed on as
// the scan's own error, so a caller sees one Result for both steps. The device is a named local
// because scanDeleted takes no device and reads through the one given to newFat32FS.
Result<std::vector<Item>> scan(CraftedVolume& v) {
  MemoryDevice disk = v.device();
  Result<fat32FS> fs = newFat32FS(disk, v.volume("FAT32"));
  if (!fs) return fail(fs.error());
  StandaloneScanState live;
  return fs->scanDeleted(live.report);
}

// The volume begins 1 << 20 = 1048576 bytes into the device, so base is checked with a value other
// than zero. The FAT and data offsets are compared with the places where the crafted image really
// put them.
TEST(NewFat32FS, GeometryFromTheBootSector) {
  CraftedVolume v = test::fat::fat32Volume(1000, 1 << 20);
  MemoryDevice disk = v.device();
  const Result<fat32FS> fs = newFat32FS(disk, v.volume("FAT32"));
  ASSERT_TRUE(fs) << fs.error().text();
  EXPECT_EQ(fs->base, 1 << 20);
  EXPECT_EQ(fs->bps, 512u);
  EXPECT_EQ(fs->spc, 1u);
  EXPECT_EQ(fs->clusterSize, 512u);
  EXPECT_EQ(fs->fatStart, static_cast<std::int64_t>(v.fatAt));
  EXPECT_EQ(fs->dataStart, static_cast<std::int64_t>(v.heapAt));
  EXPECT_EQ(fs->clusterCount, 1000u);
  EXPECT_EQ(fs->rootCluster, 2u);
}

// Each pass clears one boot sector field and leaves the rest valid: bytes per sector (offset 11,
// two bytes), sectors per cluster (13, one byte) and sectors per FAT (36, four bytes). A zero in
// one of them alone must be enough to refuse the volume.
TEST(NewFat32FS, ZeroGeometryIsInvalid) {
  for (const auto& [offset, width] : {std::pair{11, 2}, {13, 1}, {36, 4}}) {
    CraftedVolume v = test::fat::fat32Volume(100);
    std::fill_n(v.boot().begin() + offset, width, 0);
    MemoryDevice disk = v.device();
    const Result<fat32FS> fs = newFat32FS(disk, v.volume("FAT32"));
    ASSERT_FALSE(fs) << offset;
    EXPECT_EQ(fs.error().text(), "invalid FAT32 BPB");
  }
}

// The cluster count comes from an unsigned subtraction: 10 total sectors less 32 reserved and 1
// FAT sector is -23, which cut to 32 bits gives 4294967273. The test pins that wrapped count and
// that the scan still returns a result, so a change to this arithmetic or its type shows up here.
TEST(NewFat32FS, VolumeSmallerThanItsOverheadWrapsWithoutFailing) {
  CraftedVolume v = test::fat::fat32Volume(100);
  test::fat::put32(v.boot(), 32, 10);  // fewer total sectors than reserved + FAT
  MemoryDevice disk = v.device();
  const Result<fat32FS> fs = newFat32FS(disk, v.volume("FAT32"));
  ASSERT_TRUE(fs);
  EXPECT_EQ(fs->clusterCount, static_cast<std::uint32_t>(std::uint64_t{10} - (32 + 1)));
  StandaloneScanState live;
  EXPECT_TRUE(fs->scanDeleted(live.report));
}

TEST(Fat32ReadDir, ChainsEndAtZeroEndMarkRepeatOrRange) {
  CraftedVolume v = test::fat::fat32Volume(6000);
  // Each cluster is stamped with the low byte of its own number, so the bytes readDir returns tell
  // which clusters it read and in what order.
  for (std::uint32_t c = 2; c < 6000; ++c) v.cluster(c)[0] = static_cast<std::uint8_t>(c);
  v.setFat(10, 0);                                       // FAT entry 0: only cluster 10
  v.setFat(20, 21), v.setFat(21, 22), v.setFat(22, 20);  // loop back to 20
  v.setFat(30, 0xF0000031);                              // top 4 bits cleared: 0x31
  v.setFat(0x31, 0x0FFFFFF7);                            // bad-cluster mark: out of range, ends
  // Entries 100 to 5199 each point to the next cluster, which makes a chain of 5101 clusters
  // ending at 5200. No repeat or end mark comes within the first 4096, so the length limit is the
  // only thing that can stop the read there.
  for (std::uint32_t c = 100; c < 5200; ++c) v.setFat(c, c + 1);  // longer than 4096
  MemoryDevice disk = v.device();
  const Result<fat32FS> fs = newFat32FS(disk, v.volume("FAT32"));
  ASSERT_TRUE(fs);
  // Takes the first byte of every 512-byte cluster as the cluster's number. The stamp is a single
  // byte, so this is exact only for clusters below 256; the long chain from 100 is therefore
  // checked by its size instead.
  auto clustersOf = [&](std::uint32_t first) {
    std::vector<std::uint32_t> read;
    const Result<Bytes> bytes = fs->readDir(first);
    EXPECT_TRUE(bytes);
    for (std::size_t at = 0; bytes && at < bytes->size(); at += 512) read.push_back((*bytes)[at]);
    return read;
  };
  EXPECT_EQ(clustersOf(10), std::vector<std::uint32_t>{10});
  EXPECT_EQ(clustersOf(20), (std::vector<std::uint32_t>{20, 21, 22}));
  EXPECT_EQ(clustersOf(30), (std::vector<std::uint32_t>{30, 0x31}));
  EXPECT_EQ(fs->readDir(100)->size(), 4096u * 512);
  // With 6000 clusters the valid numbers run from 2 to 6001, so 6002 is the first one past the
  // end. A start outside that range gives an empty directory, not an error.
  for (const std::uint32_t outside : {0u, 1u, 6002u, 0xFFFFFFFFu}) {
    const Result<Bytes> bytes = fs->readDir(outside);
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(bytes->empty()) << outside;
  }
}

// Reads are widened to 4096-byte blocks, so the failing ranges below are whole blocks: the
// FAT, and cluster 40, apart from the block of cluster 5.
TEST(Fat32ReadDir, ClusterReadErrorFailsFatReadErrorEndsTheChain) {
  CraftedVolume v = test::fat::fat32Volume(2000);
  v.setFat(5, 40), v.setFat(40, endOfChain);
  // Numbering starts at cluster 2, so cluster 40 is the 39th in the data area and begins 38 * 512
  // bytes into it.
  const auto clusterAt = static_cast<std::int64_t>(v.heapAt + 38 * 512);  // cluster 40
  test::fat::FailingDevice badCluster(v.image, clusterAt, clusterAt + 512);
  Result<fat32FS> fs = newFat32FS(badCluster, v.volume("FAT32"));
  ASSERT_TRUE(fs);
  const Result<Bytes> failed = fs->readDir(5);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "I/O error");

  // The same chain 5 -> 40, now with an unreadable FAT. Cluster 5 is read before its FAT entry is
  // needed, so the failed lookup just ends the chain and its 512 bytes are kept. Opening the
  // volume succeeds too, since that does not depend on the FAT being readable.
  test::fat::FailingDevice badFat(v.image, static_cast<std::int64_t>(v.fatAt),
                                  static_cast<std::int64_t>(v.heapAt));
  fs = newFat32FS(badFat, v.volume("FAT32"));
  const Result<Bytes> firstOnly = fs->readDir(5);
  ASSERT_TRUE(firstOnly) << firstOnly.error().text();
  EXPECT_EQ(firstOnly->size(), 512u);
}

TEST(FatShortName, RebuildsTheStoredName) {
  struct Case {
    std::string_view name11;
    bool deleted;
    const char* expected;
  };
  // The deleted flag, not the stored byte, puts the "?" in: "A       DAT" with the flag set
  // becomes "?.DAT". Padding spaces are cut from both parts, and an empty extension leaves no dot.
  // Some literals are split after \xE5 because a hex escape takes in every hex digit that follows,
  // so "\xE5EADME" would read as \xE5EAD.
  for (const Case c :
       {Case{"IMG_0001JPG", false, "IMG_0001.JPG"}, Case{"\xE5MG_0001JPG", true, "?MG_0001.JPG"},
        Case{"README     ", false, "README"},
        Case{"\xE5"
             "EADME     ",
             true, "?EADME"},
        Case{"A       DAT", true, "?.DAT"}, Case{".          ", false, "."},
        Case{"..         ", false, ".."}, Case{"photo   jpg", false, "photo.jpg"}}) {
    const Entry e = shortEntry(c.name11, 0x20, 0, 0);
    EXPECT_EQ(fatShortName(e, c.deleted), c.expected) << c.name11;
  }
}

// A name given in small letters is stored in capitals with byte 12 saying so (0x08 the name,
// 0x10 the extension); both scans show it as given.
TEST(FatShortName, ShowsSmallLettersWhereByte12SaysSo) {
  struct Case {
    std::string_view name11;
    std::uint8_t flags;
    bool deleted;
    const char* expected;
  };
  for (const Case c : {Case{"IMG_0001JPG", 0x08, false, "img_0001.JPG"},
                       Case{"IMG_0001JPG", 0x10, false, "IMG_0001.jpg"},
                       Case{"IMG_0001JPG", 0x18, false, "img_0001.jpg"},
                       Case{"\xE5MG_0001JPG", 0x18, true, "?mg_0001.jpg"},
                       Case{"README     ", 0x18, false, "readme"}}) {
    Entry e = shortEntry(c.name11, 0x20, 0, 0);
    // Byte 12 is set by hand after the entry is built. The two flags act separately: 0x08 alone
    // gives "img_0001.JPG", 0x10 alone "IMG_0001.jpg", and 0x18 sets both. README has no
    // extension, so there only the name part changes.
    e[12] = c.flags;
    EXPECT_EQ(fatShortName(e, c.deleted), c.expected) << c.name11;
  }
}

// A slot holds 13 UTF-16 units, and on disk the slot with the start of the name stands nearest the
// short entry. Deletion overwrites the sequence number in byte 0 with 0xE5, so position is all
// that is left to order the slots by. The 37-unit holiday name needs three of them.
TEST(DeletedLFN, JoinsSlotsNearestFirstAndDropsFillers) {
  EXPECT_EQ(deletedLFN({}), "");
  EXPECT_EQ(deletedLFN(lfnSlots(u"a much longer holiday photo name.jpeg", true)),
            "a much longer holiday photo name.jpeg");
  EXPECT_EQ(deletedLFN(lfnSlots(u"假期照片 海边.jpg", true)), "假期照片 海边.jpg");
  // Thirteen units fill one slot exactly, so there is no terminator or filler for the join to rely
  // on.
  EXPECT_EQ(deletedLFN(lfnSlots(u"exactly13.jpg", true)), "exactly13.jpg");
  // 0x0000 and 0xFFFF are dropped wherever they stand; pairs join; lone halves become U+FFFD.
  EXPECT_EQ(deletedLFN(lfnSlots(std::u16string(u"a\u0000b\uFFFFc.jpg", 9), true)), "abc.jpg");
  // This character lies outside the 16-bit range and is stored as two units, which must be joined
  // before conversion to UTF-8.
  EXPECT_EQ(deletedLFN(lfnSlots(u"\U0001F600.png", true)), "\U0001F600.png");
  EXPECT_EQ(deletedLFN(lfnSlots(std::u16string{0xD800, u'x', u'.', u'g', u'i', u'f'}, true)),
            "\uFFFDx.gif");
  // A slot of nothing but fillers gives an empty name, the same answer as having no slots at all.
  EXPECT_EQ(deletedLFN(lfnSlots(std::u16string(13, 0xFFFF), true)), "");
}

// One root directory holds five cases, told apart by sizes 100 to 500. Only the first deleted
// entry stands directly after deleted slots, so only it gets a long name; the other four fall back
// to the short name with "?" in place of the lost first letter.
TEST(Fat32Scan, NamesFromDeletedSlotsOrTheShortEntry) {
  CraftedVolume v = test::fat::fat32Volume(100);
  std::vector<Entry> root;
  test::fat::append(root, lfnSlots(u"假期照片 海边.jpg", true));
  root.push_back(shortEntry("\xE5~1     JPG", fileAttr, 10, 100, true));
  root.push_back(shortEntry("\xE5MG_0001JPG", fileAttr, 11, 200, true));
  // Deleted slots, then a live entry, then the deleted entry: the slots are forgotten.
  test::fat::append(root, lfnSlots(u"interrupted by a live file.jpg", true));
  root.push_back(shortEntry("LIVE    TXT", fileAttr, 12, 5));
  root.push_back(shortEntry("\xE5NTERR~1JPG", fileAttr, 13, 300, true));
  // Deleted slots, then a live slot: forgotten too.
  test::fat::append(root, lfnSlots(u"first name.png", true));
  test::fat::append(root, lfnSlots(u"x", false));
  root.push_back(shortEntry("\xE5IRST~1 PNG", fileAttr, 14, 400, true));
  // A live long name never names a deleted entry, nor does a deleted one name a live entry.
  test::fat::append(root, lfnSlots(u"stolen name.gif", true));
  root.push_back(shortEntry("KEEP    GIF", fileAttr, 15, 1));
  root.push_back(
      shortEntry("\xE5"
                 "FTER   GIF",
                 fileAttr, 16, 500, true));
  v.writeDir({2}, root, endOfChain);
  const Result<std::vector<Item>> items = scan(v);
  ASSERT_TRUE(items) << items.error().text();
  EXPECT_EQ(namesAndSizes(*items),
            (std::vector<std::pair<std::string, std::uint64_t>>{{"假期照片 海边.jpg", 100},
                                                                {"?MG_0001.JPG", 200},
                                                                {"?NTERR~1.JPG", 300},
                                                                {"?IRST~1.PNG", 400},
                                                                {"?FTER.GIF", 500}}));
  for (const Item& item : *items) EXPECT_EQ(item.Kind, "图片");
}

TEST(Fat32Scan, WhatProducesNoItem) {
  CraftedVolume v = test::fat::fat32Volume(100);
  // Cluster 20 is where the deleted directory in the root points. It holds a deleted JPG that
  // would qualify by itself, so it would appear in the result if the walk entered deleted
  // directories.
  v.writeDir({20}, {shortEntry("\xE5NSIDE  JPG", fileAttr, 21, 10, true)}, endOfChain);
  // Most entries here break a single rule and are otherwise good candidates, so a dropped check
  // adds an item. The size 7 entry, just before the zero entry, proves that the walk got that far;
  // the one after it must stay unseen.
  v.writeDir({2},
             {shortEntry("\xE5"
                         "ELDIR     ",
                         dirAttr, 20, 0, true),                     // deleted directory
              shortEntry("\xE5MPTY   JPG", fileAttr, 10, 0, true),  // size 0
              shortEntry("\xE5"
                         "LUSTER0JPG",
                         fileAttr, 0, 10, true),  // cluster 0
              shortEntry("\xE5"
                         "LUSTER1JPG",
                         fileAttr, 1, 10, true),                     // cluster 1
              shortEntry("\xE5OTES   TXT", fileAttr, 10, 10, true),  // not a relevant kind
              shortEntry("\xE5OEXT      ", fileAttr, 10, 10, true),  // no extension
              shortEntry("LIVE    JPG", fileAttr, 10, 10),           // live
              shortEntry("\xE5"
                         "EFORE  JPG",
                         fileAttr, 10, 7, true),
              Entry{},  // 0x00 ends the directory
              shortEntry("\xE5"
                         "FTER   JPG",
                         fileAttr, 10, 10, true)},
             endOfChain);
  const Result<std::vector<Item>> items = scan(v);
  ASSERT_TRUE(items);
  EXPECT_EQ(namesAndSizes(*items),
            (std::vector<std::pair<std::string, std::uint64_t>>{{"?EFORE.JPG", 7}}));
}

// A video is read by parts, so no size is too large for it; its clusters must still lie on the
// volume.
TEST(Fat32Scan, ReaderVerdictsAndVideosReadByParts) {
  // The volume has clusters 2 to 101. The PDF of 8 * 512 + 1 = 4097 bytes needs nine clusters, 95
  // to 103, and does not fit; the one of 7 * 512 bytes needs seven, 95 to 101, and just fits.
  CraftedVolume v = test::fat::fat32Volume(100);
  v.writeDir({2},
             {shortEntry("\xE5IDEO   MP4", fileAttr, 99, 200'000'000, true),
              shortEntry("\xE5IG     JPG", fileAttr, 10, 134'217'729, true),
              shortEntry("\xE5"
                         "AST    PDF",
                         fileAttr, 95, 8 * 512 + 1, true),
              shortEntry("\xE5"
                         "DGE    PDF",
                         fileAttr, 95, 7 * 512, true)},
             endOfChain);
  const Result<std::vector<Item>> items = scan(v);
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 4u);
  // At 200,000,000 bytes the video is over the size limit that stops the JPG below, yet its note
  // is about the range: the limit is not applied to it, and 390,625 clusters from 99 cannot fit.
  EXPECT_EQ((*items)[0].Status, "无法验证");
  EXPECT_EQ((*items)[0].Note, "cluster range invalid");
  EXPECT_EQ((*items)[0].Kind, "视频");
  EXPECT_EQ((*items)[1].Status, "无法验证");
  // 134,217,729 is one byte over 128 MiB. The file would run off this small volume as well, so
  // getting the size note shows that the size is tested before the cluster range.
  EXPECT_EQ((*items)[1].Note, "文件过大或为空，MVP 暂不做完整结构验证");
  EXPECT_EQ((*items)[2].Status, "无法验证");
  EXPECT_EQ((*items)[2].Note, "cluster range invalid");
  EXPECT_NE((*items)[3].Note, "cluster range invalid") << "clusters 95..101 are the last ones";
  EXPECT_EQ((*items)[3].Kind, "PDF");
}

TEST(Fat32ReadContiguous, ReadsConsecutiveClustersOrSaysWhyNot) {
  CraftedVolume v = test::fat::fat32Volume(100);
  for (std::uint32_t c = 2; c < 102; ++c) std::fill_n(v.cluster(c).begin(), 512, c);
  Bytes shortImage = v.image;
  // The boot sector still claims 100 clusters while the device stops early. That separates the two
  // failures: a cluster can be in range by the geometry and still have no bytes behind it.
  shortImage.resize(v.heapAt + 50 * 512 + 100);  // the device ends inside cluster 52
  MemoryDevice disk(shortImage);
  const Result<fat32FS> fs = newFat32FS(disk, v.volume("FAT32"));
  ASSERT_TRUE(fs);

  // 1030 bytes are two full clusters and 6 bytes of a third, so the last byte, at 1029, comes from
  // cluster 12.
  const Result<Bytes> data = fs->readContiguous(10, 1030);
  ASSERT_TRUE(data) << data.error().text();
  ASSERT_EQ(data->size(), 1030u);
  EXPECT_EQ((*data)[0], 10);
  EXPECT_EQ((*data)[512], 11);
  EXPECT_EQ((*data)[1029], 12);

  // 700 bytes from cluster 51 need 512 there and 188 from cluster 52, where only 100 exist. The
  // short read is an error; the 612 bytes that could be read are not handed back as if complete.
  EXPECT_EQ(fs->readContiguous(51, 700).error().text(), "unexpected EOF");
  EXPECT_EQ(fs->readContiguous(60, 10).error().text(), "unexpected EOF");  // nothing there
  EXPECT_EQ(fs->readContiguous(10, 0).error().text(), "文件过大或为空，MVP 暂不做完整结构验证");
  EXPECT_EQ(fs->readContiguous(10, -1).error().text(), "文件过大或为空，MVP 暂不做完整结构验证");
  // 513 bytes need a second cluster, and 101 is the last. The next call starts at the largest
  // 32-bit number, where adding a length in 32 bits would wrap round to a small, valid-looking
  // cluster.
  EXPECT_EQ(fs->readContiguous(101, 513).error().text(), "cluster range invalid");
  EXPECT_EQ(fs->readContiguous(0xFFFFFFFF, 1).error().text(), "cluster range invalid");
  EXPECT_EQ(fs->readContiguous(1, 1).error().text(), "cluster range invalid");
}

// Root: del a, DIR1, del b.  DIR1: del c, DIR2, del d.  DIR2: del e, and "." / ".." entries.
TEST(Fat32Scan, DepthFirstInEntryOrderEachDirectoryOnce) {
  CraftedVolume v = test::fat::fat32Volume(100);
  // The name is put together at run time, so a letter such as 'A' cannot be swallowed by the \xE5
  // escape. 0xE5, the letter, six spaces and MOV make the 11 bytes of a short name.
  const auto mov = [](char c, std::uint32_t size) {
    return shortEntry(std::string("\xE5") + c + "      MOV", fileAttr, 50, size, true);
  };
  v.writeDir({2},
             {mov('A', 1), shortEntry("DIR1       ", dirAttr, 3, 0), mov('B', 2),
              shortEntry("CROSS      ", dirAttr, 4, 0)},  // DIR2 again, cross-linked
             endOfChain);
  v.writeDir({3},
             {shortEntry(".          ", dirAttr, 3, 0), shortEntry("..         ", dirAttr, 0, 0),
              mov('C', 3), shortEntry("DIR2       ", dirAttr, 4, 0), mov('D', 4)},
             endOfChain);
  v.writeDir({4},
             {shortEntry(".          ", dirAttr, 4, 0), shortEntry("..         ", dirAttr, 3, 0),
              mov('E', 5)},
             endOfChain);
  const Result<std::vector<Item>> items = scan(v);
  ASSERT_TRUE(items);
  // Sizes follow the letters, so the order 1, 3, 5, 4, 2 shows each subdirectory finished before
  // its parent goes on. E is listed once although CROSS leads to cluster 4 again, and the dot
  // entries, which point back to clusters 3 and 4, bring no repeats either.
  EXPECT_EQ(namesAndSizes(*items),
            (std::vector<std::pair<std::string, std::uint64_t>>{
                {"?A.MOV", 1}, {"?C.MOV", 3}, {"?E.MOV", 5}, {"?D.MOV", 4}, {"?B.MOV", 2}}));
}

// Pending long-name slots belong to one directory: they neither pass into a subdirectory
// nor come back from one.
TEST(Fat32Scan, PendingSlotsStayInTheirDirectory) {
  CraftedVolume v = test::fat::fat32Volume(100);
  std::vector<Entry> root = lfnSlots(u"parent slots.jpg", true);
  root.push_back(shortEntry("SUB        ", dirAttr, 3, 0));
  root.push_back(
      shortEntry("\xE5"
                 "ARENT  JPG",
                 fileAttr, 40, 2, true));
  v.writeDir({2}, root, endOfChain);
  std::vector<Entry> sub = {shortEntry("\xE5HILD   JPG", fileAttr, 40, 1, true)};
  test::fat::append(sub, lfnSlots(u"trailing child slots.jpg", true));
  v.writeDir({3}, sub, endOfChain);
  const Result<std::vector<Item>> items = scan(v);
  ASSERT_TRUE(items);
  // Leaked slots would show as names: "parent slots.jpg" on the child's file if they passed down,
  // "trailing child slots.jpg" on the parent's file if they came back up.
  EXPECT_EQ(namesAndSizes(*items), (std::vector<std::pair<std::string, std::uint64_t>>{
                                       {"?HILD.JPG", 1}, {"?ARENT.JPG", 2}}));
}

TEST(Fat32Scan, RootOutOfRangeIsEmptyRootReadErrorFailsSubdirectoryErrorIsSkipped) {
  // Offset 44 holds the root cluster number. With 100 clusters the last valid one is 101, so 102
  // is the first beyond the end.
  for (const std::uint32_t root : {0u, 1u, 102u}) {
    CraftedVolume v = test::fat::fat32Volume(100);
    test::fat::put32(v.boot(), 44, root);
    const Result<std::vector<Item>> items = scan(v);
    ASSERT_TRUE(items) << root;
    EXPECT_TRUE(items->empty());
  }

  CraftedVolume v = test::fat::fat32Volume(2000);
  v.writeDir({2},
             {shortEntry("BAD        ", dirAttr, 40, 0), shortEntry("\xE5"
                                                                    "FTER   MOV",
                                                                    fileAttr, 50, 9, true)},
             endOfChain);
  // This file would be listed if cluster 40 could be read. Its absence, with "?FTER.MOV" still
  // found, shows that the walk drops the bad directory and carries on with the entries after it.
  v.writeDir({40}, {shortEntry("\xE5NSIDE  MOV", fileAttr, 50, 9, true)}, endOfChain);
  const auto sub = static_cast<std::int64_t>(v.heapAt + 38 * 512);
  test::fat::FailingDevice badSub(v.image, sub, sub + 512);
  Result<fat32FS> fs = newFat32FS(badSub, v.volume("FAT32"));
  StandaloneScanState live;
  Result<std::vector<Item>> items = fs->scanDeleted(live.report);
  ASSERT_TRUE(items);
  EXPECT_EQ(namesAndSizes(*items),
            (std::vector<std::pair<std::string, std::uint64_t>>{{"?FTER.MOV", 9}}));

  const auto rootAt = static_cast<std::int64_t>(v.heapAt);
  test::fat::FailingDevice badRoot(v.image, rootAt, rootAt + 512);
  fs = newFat32FS(badRoot, v.volume("FAT32"));
  items = fs->scanDeleted(live.report);
  ASSERT_FALSE(items);
  EXPECT_EQ(items.error().text(), "I/O error");
}

TEST(Fat32Scan, DirectoryChainCappedAt4096Clusters) {
  CraftedVolume v = test::fat::fat32Volume(4200);
  std::vector<std::uint32_t> chain;
  for (std::uint32_t c = 2; c < 2 + 4097; ++c) chain.push_back(c);
  // A 512-byte cluster holds 16 entries of 32 bytes. Every place is filled with a live entry
  // because a zero entry would end the directory before the limit is reached.
  std::vector<Entry> entries(4097 * 16, shortEntry("LIVE    BIN", fileAttr, 0, 0));
  // Index 4095 * 16 is the first entry of the 4096th cluster, the last one read; 4096 * 16 is the
  // first entry of the cluster after it. The two deleted files stand on either side of the limit.
  entries[4095 * 16] = shortEntry(
      "\xE5"
      "AST    MOV",
      fileAttr, 9, 1, true);
  entries[4096 * 16] = shortEntry(
      "\xE5"
      "EYOND  MOV",
      fileAttr, 9, 2, true);
  v.writeDir(chain, entries, endOfChain);
  const Result<std::vector<Item>> items = scan(v);
  ASSERT_TRUE(items);
  EXPECT_EQ(namesAndSizes(*items),
            (std::vector<std::pair<std::string, std::uint64_t>>{{"?AST.MOV", 1}}));
}

// 5005 directories nested in one chain, walked on a thread with a small stack: the walk keeps
// its own stack, and stops entering after the 5001st directory.
TEST(Fat32Scan, DeepChainOfDirectoriesOnASmallStack) {
  constexpr std::uint32_t depth = 5005;
  CraftedVolume v = test::fat::fat32Volume(depth + 10);
  for (std::uint32_t level = 1; level <= depth; ++level) {
    const std::uint32_t cluster = level + 1;  // the root (level 1) is cluster 2
    std::vector<Entry> entries;
    // The file size records the level. Level 1 shows that the walk started, 5001 is the last
    // directory entered, and 5002 must not be reported.
    if (level == 1 || level == 5001 || level == 5002) {
      entries.push_back(
          shortEntry("\xE5"
                     "EVEL   MOV",
                     fileAttr, 9, level, true));
    }
    if (level < depth) entries.push_back(shortEntry("NEXT       ", dirAttr, cluster + 1, 0));
    v.writeDir({cluster}, entries, endOfChain);
  }
  MemoryDevice disk = v.device();
  Result<fat32FS> fs = newFat32FS(disk, v.volume("FAT32"));
  ASSERT_TRUE(fs);

  // Carries the input and the result through the single void pointer a pthread takes. It lives on
  // this test's stack, which is sound because the thread is joined before the result is read.
  struct Job {
    const fat32FS* fs;
    std::optional<Result<std::vector<Item>>> result;
  } job{&*fs, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // std::thread offers no way to choose a stack size, hence pthreads. 256 KiB shared by 5001
  // levels is about 52 bytes each, too little for a walk that calls itself once per directory.
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* p) -> void* {
                  auto* j = static_cast<Job*>(p);
                  StandaloneScanState live;
                  j->result = j->fs->scanDeleted(live.report);
                  return nullptr;
                },
                &job),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  ASSERT_TRUE(job.result && *job.result);
  EXPECT_EQ(namesAndSizes(**job.result), (std::vector<std::pair<std::string, std::uint64_t>>{
                                             {"?EVEL.MOV", 1}, {"?EVEL.MOV", 5001}}));
}

}  // namespace
}  // namespace vantrel
