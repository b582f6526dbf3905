/*
 * Checks the ordering and counting of found items, the texts shown to the user, and the complete
 * scan job run on image files. The job tests build a disk image in memory, write it to a temporary
 * folder, run `scanDrive` synchronously and inspect the final snapshot. The progress value shows
 * how far a job came: 3 when no volume was found, 12 when the scanner of a recognised volume
 * failed, 100 on success. Most images are little more than a boot sector, with just the fields set
 * that lead to the wanted outcome.
 */
#include "scan/scan_job.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>

#include "common/bytes.h"
#include "disk/volume_locator.h"
#include "scan/config.h"
#include "scan/scan_state_report.h"
#include "scan/scan_steps.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// Size, kind and note are fixed, so items differ only in what sorting and counting look at.
// `preview` also serves as a tag to tell items of the same name apart.
Item item(std::string name, std::string_view status, std::string preview = "") {
  return Item{std::move(name), 1, "图片", std::move(preview), std::string(status), ""};
}

TEST(SortItems, ByStatusRankThenNameBytesKeepingDiscoveryOrder) {
  std::vector<Item> items = {
      item("b.jpg", statusDeleted),
      item("z.jpg", "unknown status"),
      item("a.jpg", statusSuspectedDamaged),
      item("照片.jpg", statusLikelyRecoverable),
      item("photo.jpg", statusLikelyRecoverable),
      item("Photo.jpg", statusLikelyRecoverable),
      item("same.pdf", statusCannotVerify, "first"),
      item("a.jpg", "", ""),
      item("same.pdf", statusCannotVerify, "second"),
      item("x.heic", statusFormatRecognised),
  };
  sortItems(items);
  std::vector<std::string> order;
  for (const Item& i : items) order.push_back(i.Name + "|" + i.Preview);
  // Names compare as bytes: `P` (0x50) comes before `p` (0x70), and both before the UTF-8 bytes of
  // 照, which are above 0x7F. The two `same.pdf` entries tie on status and name, so their tags show
  // that the sort is stable.
  EXPECT_EQ(order, (std::vector<std::string>{"Photo.jpg|", "photo.jpg|", "照片.jpg|", "x.heic|",
                                             "b.jpg|", "same.pdf|first", "same.pdf|second",
                                             "a.jpg|", "a.jpg|", "z.jpg|"}));
  // Both `a.jpg` entries look alike in the list above; only the status shows that the suspected
  // damaged one comes before the one with unknown status.
  EXPECT_EQ(items[8].Status, "");  // rank 5 like any other unknown text, name order among them
}

TEST(CountItems, CountsTheKeptList) {
  const std::vector<Item> items = {
      item("a", statusLikelyRecoverable, "/preview/thumb-1.jpg"),
      item("b", statusLikelyRecoverable),
      item("c", statusSuspectedDamaged),
      item("d", statusFormatRecognised, "/preview/thumb-2.jpg"),
      item("e", statusDeleted),
  };
  const ItemCounts c = countItems(items);
  EXPECT_EQ(c.found, 5);
  // Only the likely recoverable status counts as verified (a and b), while previewable depends on
  // a non-empty preview whatever the status (a and d).
  EXPECT_EQ(c.verified, 2);
  EXPECT_EQ(c.previewable, 2);
  EXPECT_EQ(c.damaged, 1);
}

TEST(PhaseTexts, AreTheUsersExactTexts) {
  EXPECT_EQ(phaseLocated("exFAT"), "已识别 exFAT，正在查找已删除目录项…");
  const ScanState s = initialScanState("Card");
  EXPECT_TRUE(s.Running);
  EXPECT_FALSE(s.Done);
  EXPECT_EQ(s.Device, "Card");
  EXPECT_EQ(s.Phase, "正在识别文件系统…");
  EXPECT_EQ(s.Progress, 3);
  EXPECT_FALSE(s.Items.has_value());
}

// Runs the scan job on an image file as the start route would, without a session service.
class ScanJobOnFile : public ::testing::Test {
 protected:
  void SetUp() override {
    config.CreateURL = "";  // the request cannot be built: the empty session at once
    // The test's name is part of the path because every test here writes the same file name,
    // `disk.img`.
    dir_ =
        fs::temp_directory_path() /
        ("vantrel-scan-job-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path writeImage(const Bytes& bytes) {
    const fs::path path = dir_ / "disk.img";
    // Opening truncates, so a later call in the same test replaces the earlier image. Binary mode
    // keeps Windows from expanding 0x0A bytes and shifting sectors. The temporary stream closes at
    // the end of the statement, before the job opens the file.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
  }

  // The size is passed in rather than read from the file, since one test scans a path that does
  // not exist.
  ScanState scan(const fs::path& path, std::uint64_t size) {
    StandaloneScanState job;
    job.state = initialScanState("Test Disk");
    scanDrive(Drive{5, "Test Disk", size, "USB", "Removable Media", path.string()}, job.report);
    return job.report.snapshot();
  }

  fs::path dir_;
};

// `filesystem` is empty when the job fails before recognising a volume, and otherwise the
// recognised name, which must survive the failure. The item list must be absent, not merely empty.
void expectFailed(const ScanState& s, const std::string& error, std::int64_t progress,
                  const std::string& filesystem) {
  EXPECT_FALSE(s.Running);
  EXPECT_TRUE(s.Done);
  EXPECT_EQ(s.Error, error);
  EXPECT_EQ(s.Phase, "扫描失败");
  EXPECT_EQ(s.Progress, progress);
  EXPECT_EQ(s.Filesystem, filesystem);
  EXPECT_FALSE(s.Items.has_value());
  EXPECT_EQ(s.Device, "Test Disk") << "the job never writes Device";
}

TEST_F(ScanJobOnFile, UnopenableDiskFailsAtProgressThree) {
  const ScanState s = scan(dir_ / "missing.img", 1 << 20);
#ifdef _WIN32
  const std::string reason = "File not found.";  // the system's own text for the open error
#else
  const std::string reason = "No such file or directory";
#endif
  expectFailed(s, "无法只读打开磁盘：" + reason, 3, "");
}

TEST_F(ScanJobOnFile, RandomBytesFailWithTheVolumeSearchTextUnprefixed) {
  Bytes bytes(2 << 20);
  // The fixed seed gives the same bytes on every run and platform, so the outcome cannot vary by
  // chance.
  std::mt19937 random(7);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  const ScanState s = scan(writeImage(bytes), bytes.size());
  expectFailed(s, std::string(noFilesystemFound), 3, "");
}

// Boot sectors the volume search accepts but whose volume cannot be opened or walked.
Bytes bootSector(std::string_view oemOrType, std::size_t at) {
  // Every field not set below reads as 0, and several cases depend on that.
  Bytes sector(512, 0);
  // There is no bounds check, so the text must fit in the sector. At offset 3 its 8 bytes end at
  // byte 10, just before the sector size written next.
  std::copy(oemOrType.begin(), oemOrType.end(), sector.begin() + at);
  sector[11] = 0x00;  // 512 bytes per sector
  sector[12] = 0x02;
  sector[13] = 8;  // sectors per cluster
  sector[510] = 0x55;
  sector[511] = 0xAA;
  return sector;
}

// Stores the low byte first, as these on-disk formats do. The buffer must already reach `at + 1`.
void put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  // For example, 1000 (0x3E8) is stored as E8 03 00 00.
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

TEST_F(ScanJobOnFile, ScannerFailuresArePrefixedAndStopAtProgressTwelve) {
  struct Case {
    std::string what;
    Bytes image;
    std::string filesystem;
    std::string error;  // exact, or the prefix when `prefixOnly`
    bool prefixOnly = false;
  };
  std::vector<Case> cases;
  {
    Bytes disk = bootSector("FAT32   ", 82);  // sectors per FAT left at 0
    disk.resize(1 << 20);
    cases.push_back({"FAT32 BPB", disk, "FAT32", "FAT32 参数解析失败：invalid FAT32 BPB"});
  }
  {
    // A valid FAT32 geometry whose root cluster runs past the end of the disk.
    Bytes disk = bootSector("FAT32   ", 82);
    put16(disk, 14, 32);    // reserved sectors
    disk[16] = 2;           // FATs
    put32(disk, 32, 1000);  // total sectors
    put32(disk, 36, 1);     // sectors per FAT
    put32(disk, 44, 2);     // root cluster
    // The data area starts at sector 32 + 2 = 34, but only one sector of it exists. The root
    // cluster needs 8, so its read hits the end of the disk.
    disk.resize((32 + 2) * 512 + 512);
    cases.push_back({"FAT32 root", disk, "FAT32", "FAT32 目录扫描失败：unexpected EOF"});
  }
  // The cluster count, not the label, decides the FAT type by the format's rule: from 4085
  // clusters up it is FAT16, below that FAT12.
  for (const auto& [filesystem, clusters] : {std::pair{"FAT16", 5000}, {"FAT12", 3000}}) {
    // A valid FAT16 or FAT12 geometry whose fixed root region the disk's end cuts.
    Bytes disk = bootSector(std::string(filesystem) + "   ", 54);
    put16(disk, 14, 1);    // reserved sectors
    disk[16] = 2;          // FATs
    put16(disk, 17, 512);  // root entries: 32 sectors
    // Boot sector, both FATs, root region and clusters add up to 40097 sectors for FAT16 and 24097
    // for FAT12, both within the 16-bit field.
    put16(disk, 19, static_cast<std::uint16_t>(1 + 2 * 32 + 32 + 8 * clusters));
    put16(disk, 22, 32);  // sectors per FAT
    // Keeps the boot sector, both FATs and just one of the 32 root sectors.
    disk.resize((1 + 2 * 32) * 512 + 512);
    cases.push_back({std::string(filesystem) + " root", disk, filesystem,
                     std::string(filesystem) + " 目录扫描失败：unexpected EOF"});
  }
  {
    Bytes disk = bootSector("EXFAT   ", 3);  // sector size shift 0
    disk.resize(1 << 20);
    cases.push_back(
        {"exFAT geometry", disk, "exFAT", "exFAT 参数解析失败：invalid sector/cluster size"});
  }
  {
    Bytes disk = bootSector("EXFAT   ", 3);
    // exFAT stores these sizes as powers of two: 1 << 9 is 512 and 1 << 3 is 8.
    disk[108] = 9;  // 512-byte sectors
    disk[109] = 3;  // 8 sectors per cluster
    // Sector offset of the FAT, then sector offset of the cluster heap, then the cluster count.
    // These are plausible, so opening succeeds and the failure comes from the root cluster:
    // numbering starts at 2.
    put32(disk, 80, 24);
    put32(disk, 88, 32);
    put32(disk, 92, 100);
    put32(disk, 96, 0);  // no root cluster
    disk.resize(1 << 20);
    cases.push_back({"exFAT root", disk, "exFAT", "exFAT 目录扫描失败：", true});
  }
  {
    Bytes disk = bootSector("NTFS    ", 3);  // no MFT, no record size
    disk.resize(1 << 20);
    cases.push_back({"NTFS", disk, "NTFS", "NTFS 参数解析失败：", true});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ScanState s = scan(writeImage(c.image), c.image.size());
    if (c.prefixOnly) {
      EXPECT_TRUE(s.Error.starts_with(c.error)) << s.Error;
      EXPECT_GT(s.Error.size(), c.error.size()) << "the reason follows the prefix";
      // The error was checked above, so it is passed as its own expected value; this call checks
      // the remaining fields.
      expectFailed(s, s.Error, 12, c.filesystem);
    } else {
      expectFailed(s, c.error, 12, c.filesystem);
    }
  }
}

TEST_F(ScanJobOnFile, AnEmptyVolumePublishesNoListAndZeroCounts) {
  // A FAT32 volume whose root directory is one empty cluster.
  Bytes disk = bootSector("FAT32   ", 82);
  put16(disk, 14, 32);
  disk[16] = 2;
  put32(disk, 32, 4096);
  put32(disk, 36, 8);
  put32(disk, 44, 2);
  // The buffer must grow before the FAT entries are written, as they start at byte 16384, far
  // beyond the boot sector. The added zeros also make the root cluster an empty directory.
  disk.resize(4096 * 512);
  const std::size_t fat = 32 * 512;
  // Entries take 4 bytes each. The first two are reserved, so cluster 2, the root, has its entry
  // at `fat + 8`; its end-of-chain value stops the walk after one cluster.
  put32(disk, fat + 0, 0x0FFFFFF8);
  put32(disk, fat + 4, 0x0FFFFFFF);
  put32(disk, fat + 8, 0x0FFFFFFF);  // root: one cluster
  const ScanState s = scan(writeImage(disk), disk.size());
  EXPECT_TRUE(s.Done);
  EXPECT_FALSE(s.Running);
  EXPECT_EQ(s.Error, "");
  EXPECT_EQ(s.Phase, "扫描完成");
  EXPECT_EQ(s.Progress, 100);
  EXPECT_EQ(s.Filesystem, "FAT32");
  EXPECT_EQ(s.Found, 0);
  // A successful scan that finds nothing leaves the list unset, which the JSON shows as null
  // rather than `[]`.
  EXPECT_FALSE(s.Items.has_value());
  EXPECT_NE(scanStateJson(s).find(R"("items":null)"), std::string::npos);
}

}  // namespace
}  // namespace vantrel
