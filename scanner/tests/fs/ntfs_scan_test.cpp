/*
 * Runs the deleted-file scan over small NTFS volumes built in memory and checks the items it
 * returns, the state it publishes and the number of device reads it costs. Each test fills a
 * CraftedVolume, turns it into a disk image, opens it with newNTFS and calls scanDeleted with the
 * fixture's report. Opening reads record 0 from the disk, so tests that watch reads or phases take
 * their baseline after it. The last test damages random bytes and checks only what must hold for
 * any input.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "fs/ntfs_volume.h"
#include "ntfs_test_support.h"
#include "scan/scan_state_report.h"
#include "validate/candidate.h"
#include "validate/structure_checks.h"

namespace vantrel {
namespace {

using test::CraftedVolume;
using test::encodeRuns;
using test::kDirectory;
using test::kInUse;
using test::RecordBuilder;

constexpr std::string_view kNote = "NTFS MFT 记录已标记为未使用；数据区仍需验证";

// A memory disk that, on every read, looks at the scan's state under the read lock and keeps
// each phase and progress it has not seen just before. The walk publishes its position
// before it reads the record, so every update shows up here.
class ObservingDevice final : public Device {
 public:
  ObservingDevice(Bytes data, const ScanStateReport& watched)
      : disk_(std::move(data)), watched_(watched) {}
  // The read is counted on this object because the tests ask it, not the inner disk, for
  // readCount(). The state is copied out under the lock and compared after the lock is released.
  PositionalRead readAt(std::span<std::uint8_t> buffer, std::int64_t offset) override {
    countRead(buffer.size());
    auto now = watched_.read([](const ScanState& s) { return std::pair{s.Phase, s.Progress}; });
    // Only repeats in a row are dropped, so seen lists the changes of state in order.
    if (seen.empty() || seen.back() != now) seen.push_back(std::move(now));
    return disk_.readAt(buffer, offset);
  }
  std::vector<std::pair<std::string, std::int64_t>> seen;

 private:
  MemoryDevice disk_;
  const ScanStateReport& watched_;
};

class NtfsScan : public ::testing::Test {
 protected:
  // Gives the scan a known state to start from: a phase it must replace and the progress 12, which
  // is also the first value the tests expect from the walk.
  void SetUp() override {
    live.report.update([](ScanState& s) {
      s = ScanState{};
      s.Phase = "located";
      s.Progress = 12;
    });
  }
  ScanState after() const { return live.report.snapshot(); }
  StandaloneScanState live;
};

std::string phase(std::uint64_t i, std::uint64_t count) {
  return "正在扫描 NTFS MFT：" + std::to_string(i) + " / " + std::to_string(count);
}

// The expected progress fits 12 + i * 58 / count, rounded down: record 250 of 1000 gives 12 +
// 14.5, shown as 26, and record 4750 of 5000 gives 12 + 55.1, shown as 67.
TEST_F(NtfsScan, PublishesItsPositionEvery250Records) {
  struct Case {
    std::size_t records;
    std::vector<std::pair<std::string, std::int64_t>> phases;
  };
  const Case cases[] = {
      {1000,
       {{phase(0, 1000), 12},
        {phase(250, 1000), 26},
        {phase(500, 1000), 41},
        {phase(750, 1000), 55}}},
      {5000, {{phase(0, 5000), 12},    {phase(250, 5000), 14},  {phase(500, 5000), 17},
              {phase(750, 5000), 20},  {phase(1000, 5000), 23}, {phase(1250, 5000), 26},
              {phase(1500, 5000), 29}, {phase(1750, 5000), 32}, {phase(2000, 5000), 35},
              {phase(2250, 5000), 38}, {phase(2500, 5000), 41}, {phase(2750, 5000), 43},
              {phase(3000, 5000), 46}, {phase(3250, 5000), 49}, {phase(3500, 5000), 52},
              {phase(3750, 5000), 55}, {phase(4000, 5000), 58}, {phase(4250, 5000), 61},
              {phase(4500, 5000), 64}, {phase(4750, 5000), 67}}},
  };
  for (const Case& c : cases) {
    // The framework calls SetUp once for the whole test, so later cases have to reset the state
    // themselves.
    SetUp();
    CraftedVolume v;
    // One less than the count, because image() adds record 0. The records are in use, so none
    // becomes an item and no file data is read, which keeps the read count exact.
    v.records.resize(c.records - 1, RecordBuilder(kInUse).fileName(u"live.jpg", 1).build());
    ObservingDevice disk(v.image(), live.report);
    auto fs = newNTFS(disk, v.base, v.boot());
    ASSERT_TRUE(fs);
    // Opening the volume has already recorded the "located" phase, which is not part of the walk.
    disk.seen.clear();
    auto items = fs->scanDeleted(live.report);
    ASSERT_TRUE(items);
    EXPECT_TRUE(items->empty());
    EXPECT_EQ(disk.seen, c.phases) << c.records;
    EXPECT_EQ(disk.readCount(), 1 + c.records) << "record 0 once to open, then one read each";
    // Nothing is written when the walk ends: the last update stays.
    EXPECT_EQ(after().Phase, c.phases.back().first);
    EXPECT_EQ(after().Progress, c.phases.back().second);
  }
}

TEST_F(NtfsScan, ExaminesAtMostFiveMillionRecords) {
  CraftedVolume v;
  v.mftSize = 6'000'000ull * 1024;  // the runs hold far fewer: the rest fail to read
  ObservingDevice disk(v.image(), live.report);
  auto fs = newNTFS(disk, v.base, v.boot());
  ASSERT_TRUE(fs);
  disk.seen.clear();
  ASSERT_TRUE(fs->scanDeleted(live.report));
  ASSERT_FALSE(disk.seen.empty());
  EXPECT_EQ(disk.seen.front(), std::make_pair(phase(0, 5'000'000), std::int64_t{12}));
  // The last multiple of 250 below the limit. Its progress is 12 + 4,999,750 * 58 / 5,000,000,
  // just under 70, so it rounds down to 69.
  EXPECT_EQ(after().Phase, phase(4'999'750, 5'000'000));
  EXPECT_EQ(after().Progress, 69);
}

// Records in a sparse run, or in a run that lies past the disk's end, cannot hold anything;
// the walk passes over them without reading each one, and still finds what lies after them.
TEST_F(NtfsScan, PassesOverSparseRunsAndRunsPastTheDiskEnd) {
  constexpr std::uint64_t kRunClusters = 250'000;  // a million records each
  constexpr std::uint64_t kLastLCN = 64;
  const Bytes resident = {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3};
  Bytes lastCluster = RecordBuilder().fileName(u"after.jpg", 1).residentData(resident).build();
  // Filled up to a whole cluster of four records; the other three are zeros without a FILE
  // signature and must give no items.
  lastCluster.resize(CraftedVolume::kCluster);

  CraftedVolume v;
  v.records = {RecordBuilder().fileName(u"before.jpg", 1).residentData(resident).build()};
  // Two sparse runs surround one at LCN 2^40, far past the end of the image, so the walk has to
  // get over both kinds before it reaches the single real cluster.
  v.moreRuns = {{kRunClusters, std::nullopt},
                {kRunClusters, std::int64_t{1} << 40},
                {kRunClusters, std::nullopt},
                {1, kLastLCN}};
  v.clusters = {{kLastLCN, lastCluster}};
  // 1 + 750,000 + 1 clusters make 3,000,008 records, which stays below the limit of five million;
  // after.jpg is record 3,000,004.
  const std::uint64_t clusters = 1 + 3 * kRunClusters + 1;
  v.mftSize = clusters * CraftedVolume::kCluster;
  const std::uint64_t count = clusters * CraftedVolume::kCluster / CraftedVolume::kRecord;

  ObservingDevice disk(v.image(), live.report);
  auto fs = newNTFS(disk, v.base, v.boot());
  ASSERT_TRUE(fs);
  disk.seen.clear();
  auto items = fs->scanDeleted(live.report);
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0].Name, "before.jpg");
  EXPECT_EQ((*items)[1].Name, "after.jpg");
  EXPECT_LT(disk.readCount(), 40u) << "one record of each run is enough to know";
  EXPECT_EQ(after().Phase, phase((count - 1) / 250 * 250, count)) << "every position published";
}

TEST_F(NtfsScan, AnEmptyMftChangesNothing) {
  // Record 0 alone claims less than one record once 1024 is not reached: total 0.
  CraftedVolume v;
  MemoryDevice disk(v.image());
  auto fs = newNTFS(disk, v.base, v.boot());
  ASSERT_TRUE(fs);
  // Changed after opening, so record 0 is still good and only the walk sees the small size. 1023 /
  // 1024 is 0 records, and not even a first position is published.
  fs->mftSize = 1023;
  auto items = fs->scanDeleted(live.report);
  ASSERT_TRUE(items);
  EXPECT_TRUE(items->empty());
  EXPECT_EQ(after().Phase, "located");
}

Item expectedItem(std::string name, std::uint64_t size, std::string kind, std::string status,
                  std::string note) {
  return Item{.Name = std::move(name),
              .Size = size,
              .Kind = std::move(kind),
              .Preview = {},
              .Status = std::move(status),
              .Note = std::move(note)};
}

TEST_F(NtfsScan, TurnsDeletedFileRecordsIntoItems) {
  Bytes resident(300);
  for (std::size_t i = 0; i < resident.size(); ++i) resident[i] = static_cast<std::uint8_t>(i);
  resident[0] = 0xFF;
  resident[1] = 0xD8;
  Bytes clusterData(4096);
  for (std::size_t i = 0; i < clusterData.size(); ++i)
    clusterData[i] = static_cast<std::uint8_t>(i / 3);
  std::copy_n("%PDF-1.4", 8, clusterData.begin());
  // The MFT's 19 records fill clusters 4 to 8, so cluster 30 does not overlap them.
  const std::uint64_t dataLCN = 30;

  Bytes torn = RecordBuilder().fileName(u"torn.jpg", 1).residentData(resident).build();
  // Byte 1023 belongs to the second sector's tail, so this record fails the fixup. The next one
  // passes it but has lost its FILE signature.
  torn[1023] ^= 1;
  Bytes unsigned_ = RecordBuilder().fileName(u"unsigned.jpg", 1).residentData(resident).build();
  std::copy_n("BAAD", 4, unsigned_.begin());

  CraftedVolume v;
  v.clusters = {{dataLCN, clusterData}};
  // Nine of these records must leave no item: directories, files in use, an extension that is not
  // relevant, c.jpg with neither data nor a size, the torn, unsigned and bad-offset records, and
  // the one without a name. The others are listed in this order.
  v.records = {
      RecordBuilder().fileName(u"photo.jpg", 1).residentData(resident).build(),
      RecordBuilder(kDirectory).fileName(u"folder.jpg", 1).residentData(resident).build(),
      RecordBuilder(kInUse).fileName(u"live.jpg", 1).residentData(resident).build(),
      RecordBuilder(kInUse | kDirectory).fileName(u"both.jpg", 1).residentData(resident).build(),
      RecordBuilder().fileName(u"report.txt", 1).residentData(resident).build(),
      // A video is read by parts, here failing: its run lies far past the disk.
      RecordBuilder()
          .fileName(u"clip.mp4", 1)
          .nonResidentData(encodeRuns({{100, 1 << 28}}), 409600)
          .build(),
      RecordBuilder()
          .fileName(u"a.jpg", 1)
          .nonResidentData(encodeRuns({{1, dataLCN}}), 4096, 0x0001)
          .build(),
      RecordBuilder().fileName(u"b.jpg", 1, 5000).build(),
      RecordBuilder().fileName(u"c.jpg", 1).build(),
      torn,
      unsigned_,
      RecordBuilder().fileName(u"bad-offset.jpg", 1).set16(20, 4).build(),
      RecordBuilder()
          .fileName(u"doc.pdf", 1)
          .nonResidentData(encodeRuns({{1, dataLCN}}), 4000)
          .build(),
      RecordBuilder()
          .fileName(u"late.pdf", 1)
          .nonResidentData(encodeRuns({{1, dataLCN}}), 4000, 0, u"", 1)
          .build(),
      RecordBuilder().fileName(u"照片.JPG", 1).residentData(resident).build(),
      RecordBuilder().residentData(resident).build(),
      RecordBuilder()
          .fileName(u"huge.jpg", 1)
          .nonResidentData(encodeRuns({{51200, 100}}), 200ull << 20, 0x4001)
          .build(),
      RecordBuilder()
          .fileName(u"secret.png", 1)
          .nonResidentData(encodeRuns({{1, dataLCN}}), 4096, 0x4001)
          .build(),
  };
  MemoryDevice disk(v.image());
  auto fs = newNTFS(disk, v.base, v.boot());
  ASSERT_TRUE(fs);
  auto items = fs->scanDeleted(live.report);
  ASSERT_TRUE(items);

  // The expected verdicts come from the validator itself, so this test checks which bytes reach it
  // and not its wording. For doc.pdf those are the first 4000 bytes, the file's size, and not the
  // whole cluster.
  const Verdict photo = validateRecoveredData(".jpg", resident);
  const Verdict pdf = validateRecoveredData(".pdf", ByteView(clusterData).first(4000));
  // A file that cannot be checked is still listed, with the reason in its note. huge.jpg and
  // secret.png have the same flags, yet the size limit is reported before encryption, and
  // secret.png shows encryption reported before the compression that a.jpg gets for 0x0001.
  // late.pdf starts at VCN 1, so VCN 0 has no run.
  const std::vector<Item> want = {
      expectedItem("photo.jpg", 300, "图片", photo.status, photo.note),
      expectedItem("clip.mp4", 409600, "视频", "无法验证", "unexpected EOF"),
      expectedItem("a.jpg", 4096, "图片", "无法验证", "NTFS 压缩文件暂不支持预览"),
      expectedItem("b.jpg", 5000, "图片", "无法验证", "no DATA attribute"),
      expectedItem("doc.pdf", 4000, "PDF", pdf.status, pdf.note),
      expectedItem("late.pdf", 4000, "PDF", "无法验证", "runlist gap"),
      expectedItem("照片.JPG", 300, "图片", photo.status, photo.note),
      expectedItem("huge.jpg", 200ull << 20, "图片", "无法验证",
                   "文件超过 128 MB，MVP 暂不做完整结构验证"),
      expectedItem("secret.png", 4096, "图片", "无法验证", "加密文件暂不支持预览"),
  };
  ASSERT_EQ(items->size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    Item got = (*items)[i];
    got.Preview.clear();  // a thumbnail depends on the preview store, not on this reader
    EXPECT_EQ(got, want[i]) << i << ": " << (*items)[i].Name;
  }
  EXPECT_EQ(after().Found, static_cast<std::int64_t>(want.size()));
}

TEST_F(NtfsScan, ListsFiveThousandItemsInRecordOrderAndCountsTheRest) {
  CraftedVolume v;
  // Counting from 1 makes the number in each name equal to its record number, as record 0 is the
  // MFT itself.
  for (int i = 1; i <= 6000; ++i) {
    const std::string name = "clip" + std::to_string(i) + ".mp4";
    v.records.push_back(RecordBuilder()
                            .fileName(std::u16string(name.begin(), name.end()), 1)
                            .residentData(Bytes(64, 1))
                            .build());
  }
  MemoryDevice disk(v.image());
  auto fs = newNTFS(disk, v.base, v.boot());
  ASSERT_TRUE(fs);
  const std::uint64_t readsBefore = disk.readCount();
  auto items = fs->scanDeleted(live.report);
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 5000u);
  for (std::size_t i = 0; i < items->size(); ++i) {
    ASSERT_EQ((*items)[i].Name, "clip" + std::to_string(i + 1) + ".mp4");
  }
  // The records after the list is full are read only to be counted: each record once, and
  // none of their data (resident here, so no read could show it: the count says it).
  EXPECT_EQ(disk.readCount() - readsBefore, 6001u) << "records 0 to 6000, each once";
  // 6000 deleted files less the 5000 listed. Only the end is compared, so other warning text may
  // come before it.
  EXPECT_TRUE(after().Warning.ends_with("另有 1000 个已删除文件未列出。")) << after().Warning;
}

// Damaged volumes: random bytes of the boot sector and the MFT changed. Whatever they say, the
// volume opens or is refused, and the scan ends with only named relevant items (run under the
// sanitizers, this is where an unchecked offset or product would show).
TEST_F(NtfsScan, SurvivesDamagedVolumes) {
  Bytes jpeg(5000, 0x5A);
  CraftedVolume v;
  // Each block of 5000 bytes runs on into the next cluster, so b.jpg, with one cluster at 30 and
  // one at 32, reads its 5000 bytes from two separate places.
  v.clusters = {{30, jpeg}, {32, jpeg}};
  v.records = {
      RecordBuilder().fileName(u"a.jpg", 1).residentData(Bytes(300, 1)).build(),
      RecordBuilder()
          .fileName(u"b.jpg", 1)
          .nonResidentData(encodeRuns({{1, 30}, {1, 32}}), 5000)
          .build(),
      RecordBuilder().fileName(u"C~1.PDF", 2).fileName(u"c.pdf", 1, 900).build(),
      RecordBuilder()
          .fileName(u"d.png", 3)
          .nonResidentData(encodeRuns({{1, 30}, {2, std::nullopt}}), 9000, 0, u"", 0)
          .build(),
      RecordBuilder(kInUse).fileName(u"e.docx", 1).residentData(Bytes(40, 2)).build(),
  };
  const Bytes pristine = v.image();
  const std::size_t mftStart = v.mftLCN * CraftedVolume::kCluster;
  const std::size_t mftEnd = mftStart + (v.records.size() + 1) * CraftedVolume::kRecord;
  // The bytes that bootSector() fills for the sector size, the cluster size, the MFT's cluster and
  // the record size.
  const std::size_t bootFields[] = {11, 12, 13, 48, 49, 50, 51, 52, 53, 54, 55, 64};
  // The fixed seed gives the same rounds on every run, so the round number in a failure message is
  // enough to repeat it.
  std::mt19937 random(20240601);
  for (int round = 0; round < 2000; ++round) {
    Bytes image = pristine;
    const int changes = 1 + static_cast<int>(random() % 8);
    for (int c = 0; c < changes; ++c) {
      // About one change in ten hits the boot sector; more would leave few volumes that open and
      // reach the scan.
      const std::size_t at = random() % 10 == 0 ? bootFields[random() % std::size(bootFields)]
                                                : mftStart + random() % (mftEnd - mftStart);
      image[at] = static_cast<std::uint8_t>(random());
    }
    MemoryDevice disk(std::move(image));
    std::array<std::uint8_t, 512> boot;
    // Copied from the disk because image has been moved into it, and so that newNTFS gets the
    // damaged boot sector.
    std::copy_n(disk.data().begin(), 512, boot.begin());
    auto fs = newNTFS(disk, 0, boot);
    if (!fs) continue;
    // Skip MFTs that claim millions of records: the limit has its own test.
    if (fs->mftSize / fs->recordSize > 100'000) continue;
    auto items = fs->scanDeleted(live.report);
    // Once a volume has opened, damaged records may cost items but must not make the scan itself
    // fail.
    ASSERT_TRUE(items);
    for (const Item& item : *items) {
      EXPECT_TRUE(relevantName(item.Name).ok) << round << ": " << item.Name;
      EXPECT_GT(item.Size, 0u) << round;
    }
  }
}

}  // namespace
}  // namespace vantrel
