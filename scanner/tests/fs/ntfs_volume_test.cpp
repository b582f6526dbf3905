/*
 * Checks opening an NTFS volume and reading through it, using disks built in memory. The opening
 * tests pass newNTFS a boot sector and a disk with a crafted record 0, then compare the resulting
 * geometry or the exact error text. The later tests go through readFromRuns, readRecord and
 * readData, either on an opened volume or on an ntfsFS filled in by hand, so that run handling is
 * tested without any MFT. Runs are written as first VCN, LCN, cluster count and sparse flag. Read
 * counts show how often the disk was touched, and FailingDevice separates a device error from a
 * merely short read.
 */
#include "fs/ntfs_volume.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "ntfs_test_support.h"

namespace vantrel {
namespace {

using test::bootSector;
using test::CraftedVolume;
using test::encodeRuns;
using test::kInUse;
using test::RecordBuilder;

// Every read returns no bytes together with an error, unlike a read past the end of a
// MemoryDevice, which the tests expect to surface as an EOF or an invalid record.
class FailingDevice final : public Device {
 public:
  PositionalRead readAt(std::span<std::uint8_t>, std::int64_t) override {
    countRead(0);
    return {0, Error::message("device gone")};
  }
};

// A disk holding a boot sector at 0 and, at cluster `mftLCN`, the given record 0.
Bytes diskWith(const std::array<std::uint8_t, 512>& boot, std::uint64_t mftOffset,
               const Bytes& record0) {
  // The disk ends right after the record. With an offset of 0, as in the rows whose sector or
  // cluster count is 0, the record overwrites the boot sector, which does no harm because newNTFS
  // gets the boot sector as an argument.
  Bytes disk(mftOffset + record0.size());
  std::copy(boot.begin(), boot.end(), disk.begin());
  std::copy(record0.begin(), record0.end(), disk.begin() + mftOffset);
  return disk;
}

// The run list describes 16 clusters from cluster 4, matching the MFT cluster the boot sectors
// here name. With 4096-byte clusters that is 65536 bytes, or 64 records of 1024.
Bytes mftRecord0(std::size_t recordSize, std::size_t sectorSize, std::uint64_t mftSize) {
  return RecordBuilder(kInUse, recordSize, sectorSize)
      .fileName(u"$MFT", 3)
      .nonResidentData(encodeRuns({{16, 4}}), mftSize)
      .build();
}

// ---- opening the volume ----

TEST(NewNtfs, OpensACraftedVolume) {
  CraftedVolume v;
  // The volume starts 1 MiB into the disk, so a read that left out the base would miss record 0.
  v.base = 1 << 20;
  v.records.resize(6, RecordBuilder().build());
  MemoryDevice disk(v.image());
  auto fs = newNTFS(disk, v.base, v.boot());
  ASSERT_TRUE(fs) << fs.error().text();
  EXPECT_EQ(fs->f, &disk);
  EXPECT_EQ(fs->base, 1 << 20);
  EXPECT_EQ(fs->bps, 512u);
  EXPECT_EQ(fs->spc, 8u);
  EXPECT_EQ(fs->clusterSize, 4096u);
  EXPECT_EQ(fs->mftLCN, 4u);
  EXPECT_EQ(fs->recordSize, 1024u);
  // Record 0 comes on top of the six added ones. Seven records take 7168 bytes, which need two
  // clusters of 4096, hence the run length of 2 below.
  EXPECT_EQ(fs->mftSize, 7u * 1024);
  EXPECT_EQ(fs->mftRuns, (std::vector<ntfsRun>{{0, 4, 2, false}}));
  EXPECT_EQ(disk.readCount(), 1u);  // record 0 in one read
}

TEST(NewNtfs, RecordSizeFromTheBootSector) {
  struct Case {
    std::uint16_t bps;
    std::uint8_t spc;
    std::uint8_t code;
    std::uint64_t recordSize;  // 0 when an error is expected
    const char* error;
  };
  // The code is a signed byte. A positive value counts clusters: 0x10 is 16 * 4096 = 65536. A
  // negative value is a power of two: 0xF6 is -10, so 2^10 = 1024. The accepted results run from
  // 512 to 65536, and a record may not be smaller than a sector, which is why 1024 fails with
  // 4096-byte sectors. 0xEC (-20) is still computed and then refused as 1048576, while 0xEB (-21)
  // is refused before any size is given.
  const Case cases[] = {
      {512, 8, 0xF6, 1024, ""},
      {512, 8, 0x01, 4096, ""},
      {512, 1, 0xF7, 512, ""},
      {512, 8, 0x10, 65536, ""},
      {4096, 1, 0xF4, 4096, ""},
      {512, 8, 0xEF, 0, "unsupported MFT record size: 131072"},
      {512, 8, 0x80, 0, "invalid MFT record size"},
      {512, 8, 0xEB, 0, "invalid MFT record size"},
      {512, 8, 0xEC, 0, "unsupported MFT record size: 1048576"},
      {512, 8, 0x00, 0, "invalid MFT record size code"},
      {512, 8, 0xF8, 0, "unsupported MFT record size: 256"},
      {512, 8, 0x11, 0, "unsupported MFT record size: 69632"},
      {4096, 1, 0xF6, 0, "unsupported MFT record size: 1024"},
      {512, 0xF4, 0xF6, 0, "invalid NTFS bytes/sector or sectors/cluster"},
      {512, 0, 0xF6, 0, "invalid NTFS bytes/sector or sectors/cluster"},
      {512, 129, 0xF6, 0, "invalid NTFS bytes/sector or sectors/cluster"},
      {256, 8, 0xF6, 0, "invalid NTFS bytes/sector or sectors/cluster"},
      {8192, 1, 0xF6, 0, "invalid NTFS bytes/sector or sectors/cluster"},
      {0, 8, 0xF6, 0, "invalid NTFS bytes/sector or sectors/cluster"},
  };
  for (const Case& c : cases) {
    const std::uint64_t cluster = std::uint64_t{c.bps} * c.spc;
    const auto boot = bootSector(c.bps, c.spc, 4, c.code);
    // Rows that expect an error still get a well-formed 1024-byte record, so the refusal must come
    // from the boot sector's values.
    const std::size_t size = c.recordSize ? c.recordSize : 1024;
    // The sector size falls back to 512 when the row has 0, so the record can still be built. The
    // declared MFT size may exceed what the runs cover: with 512-byte clusters, 16 clusters hold 8
    // KiB while 64 records claim 32 KiB, and opening still succeeds.
    MemoryDevice disk(
        diskWith(boot, 4 * cluster, mftRecord0(size, c.bps ? c.bps : 512, 64 * size)));
    auto fs = newNTFS(disk, 0, boot);
    if (c.recordSize) {
      ASSERT_TRUE(fs) << int(c.code) << ": " << fs.error().text();
      EXPECT_EQ(fs->recordSize, c.recordSize);
      EXPECT_EQ(fs->clusterSize, cluster);
    } else {
      ASSERT_FALSE(fs) << int(c.code);
      EXPECT_EQ(fs.error().text(), c.error) << int(c.code);
    }
  }
}

TEST(NewNtfs, RefusesAnUnusableRecordZero) {
  const auto boot = bootSector(512, 8, 4, 0xF6);
  const std::uint64_t at = 4 * 4096;
  // The disk lives only as long as this call, so callers may look at success or the error text but
  // must not read through the returned volume.
  auto open = [&](const Bytes& record0, std::array<std::uint8_t, 512> b) {
    MemoryDevice disk(diskWith(b, at, record0));
    return newNTFS(disk, 0, b);
  };
  struct Case {
    const char* what;
    Bytes record0;
    const char* error;
  };
  Bytes torn = mftRecord0(1024, 512, 65536);
  // Bytes 1022 and 1023 end the second 512-byte sector, where the fixup expects its check value.
  // Changing one of them makes the record look half written.
  torn[1022] ^= 0xFF;
  Bytes unsigned_ = mftRecord0(1024, 512, 65536);
  // A wrong signature is fatal for record 0, although readRecord hands out other records without
  // one.
  unsigned_[0] = 'B';
  // A torn, unsigned or empty record gives one shared message, while a bad attribute offset keeps
  // its own: the value 8 at offset 20 points back into the record header. The remaining rows parse
  // well but offer no unnamed, non-resident DATA of at least one record; 1023 bytes is one short.
  const Case cases[] = {
      {"sector tail does not match", torn, "$MFT record 0 is invalid"},
      {"no FILE signature", unsigned_, "$MFT record 0 is invalid"},
      {"zero bytes", Bytes(1024), "$MFT record 0 is invalid"},
      {"bad first-attribute offset", RecordBuilder(kInUse).set16(20, 8).build(),
       "invalid attribute offset"},
      {"resident data",
       RecordBuilder(kInUse).fileName(u"$MFT", 3).residentData(Bytes(100, 1)).build(),
       "cannot locate $MFT DATA runs"},
      {"no data attribute", RecordBuilder(kInUse).fileName(u"$MFT", 3, 65536).build(),
       "cannot locate $MFT DATA runs"},
      {"data smaller than one record", mftRecord0(1024, 512, 1023), "cannot locate $MFT DATA runs"},
      {"only a named data attribute",
       RecordBuilder(kInUse).nonResidentData(encodeRuns({{16, 4}}), 65536, 0, u"$Bad").build(),
       "cannot locate $MFT DATA runs"},
  };
  for (const Case& c : cases) {
    auto fs = open(c.record0, boot);
    ASSERT_FALSE(fs) << c.what;
    EXPECT_EQ(fs.error().text(), c.error) << c.what;
  }
  EXPECT_TRUE(open(mftRecord0(1024, 512, 1024), boot)) << "exactly one record is enough";
}

TEST(NewNtfs, MftBeyondTheDiskIsAnInvalidRecordNotACrash) {
  // Clusters are 65536 bytes here. LCN 2^20 gives an offset of 2^36, simply past the disk, while
  // 2^61 and the maximum overflow 64 bits when multiplied. None may wrap to a position that is
  // then read as the MFT.
  for (std::uint64_t lcn : {std::uint64_t{1} << 20, std::uint64_t{1} << 61,
                            std::numeric_limits<std::uint64_t>::max()}) {
    const auto boot = bootSector(512, 128, lcn, 0xF6);
    MemoryDevice disk(diskWith(boot, 4096, mftRecord0(1024, 512, 65536)));
    auto fs = newNTFS(disk, 1 << 20, boot);
    ASSERT_FALSE(fs) << lcn;
    EXPECT_EQ(fs.error().text(), "$MFT record 0 is invalid") << lcn;
  }
}

TEST(NewNtfs, PassesDiskErrorsOn) {
  FailingDevice disk;
  auto fs = newNTFS(disk, 0, bootSector(512, 8, 4, 0xF6));
  ASSERT_FALSE(fs);
  // The device's own text must come through, not the message for an invalid record 0.
  EXPECT_EQ(fs.error().text(), "device gone");
}

// ---- reading run-mapped streams ----

// A volume of 4096-byte clusters over a disk whose every byte tells its own position.
struct PatternVolume {
  static constexpr std::uint64_t kClusters = 16;
  // The disk must be declared before fs, whose initializer takes its address. A copy of this
  // struct would still point at the original's disk.
  MemoryDevice disk{pattern()};
  ntfsFS fs{.f = &disk,
            .base = 4096,
            .bps = 512,
            .spc = 8,
            .clusterSize = 4096,
            .mftLCN = 0,
            .recordSize = 1024,
            .mftRuns = {},
            .mftSize = 0};

  static Bytes pattern() {
    Bytes b(4096 + kClusters * 4096);
    // The second term tells clusters apart, since i * 31 alone repeats every 256 bytes. The bytes
    // at 0, 4096 and 8192 become 0, 16 and 32.
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 31 + i / 251);
    return b;
  }
  // The byte at offset `at` of cluster `lcn` of the volume.
  std::uint8_t at(std::uint64_t lcn, std::uint64_t within) const {
    return disk.data()[4096 + lcn * 4096 + within];
  }
};

TEST(NtfsReadFromRuns, FollowsRunsAndFillsSparseOnes) {
  PatternVolume v;
  const std::vector<ntfsRun> runs = {{0, 10, 2, false}, {2, 0, 1, true}, {3, 5, 1, false}};
  // From offset 4000 the 9000 bytes take 96 from VCN 0, all of VCNs 1 and 2, and 712 from VCN 3,
  // so the range starts and ends inside a cluster and crosses the sparse run.
  Bytes out(9000);
  const std::uint64_t offset = 4000;
  ASSERT_TRUE(v.fs.readFromRuns(runs, offset, out));
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::uint64_t pos = offset + i;
    const std::uint64_t vcn = pos / 4096, within = pos % 4096;
    const std::uint8_t want = vcn < 2 ? v.at(10 + vcn, within) : vcn == 2 ? 0 : v.at(5, within);
    ASSERT_EQ(out[i], want) << "byte " << i;
  }
  EXPECT_EQ(v.disk.readCount(), 2u) << "one read per non-sparse run";
}

TEST(NtfsReadFromRuns, ReportsHolesShortRunsAndBadClusters) {
  PatternVolume v;
  const std::uint64_t maxU = std::numeric_limits<std::uint64_t>::max();
  // LCNs are signed, so their largest value is that of a signed 64-bit integer.
  const std::int64_t maxS = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* what;
    std::vector<ntfsRun> runs;
    std::uint64_t offset;
    std::size_t length;
    const char* error;
  };
  // A missing VCN is a gap, while running out of runs or disk is an EOF. In the second row 6 bytes
  // come from VCN 0 before VCN 1 is found missing. The run at LCN 15 has one cluster on the disk
  // and one beyond it. maxS / 4096 times 4096 is 2^63 - 4096, which still fits, but adding the
  // base of 4096 no longer does.
  const Case cases[] = {
      {"list starts above VCN 0", {{1, 3, 1, false}}, 0, 10, "runlist gap"},
      {"hole between runs", {{0, 3, 1, false}, {2, 4, 1, false}}, 4090, 100, "runlist gap"},
      {"more bytes than the runs cover", {{0, 3, 2, false}}, 0, 3 * 4096, "unexpected EOF"},
      {"no runs at all", {}, 0, 1, "unexpected EOF"},
      {"negative LCN", {{0, -2, 1, false}}, 0, 10, "negative LCN"},
      {"run past the end of the disk", {{0, 15, 2, false}}, 0, 8192, "unexpected EOF"},
      {"run far past the end of the disk", {{0, 1 << 30, 1, false}}, 0, 10, "unexpected EOF"},
      {"LCN times cluster size overflows", {{0, maxS, 1, false}}, 0, 10, "unexpected EOF"},
      {"LCN plus offset overflows", {{0, maxS / 4096, 1, false}}, 4000, 10, "unexpected EOF"},
      {"VCN times cluster size overflows", {{maxU / 2, 1, 1, false}}, 0, 10, "runlist gap"},
  };
  for (const Case& c : cases) {
    Bytes out(c.length);
    Status read = v.fs.readFromRuns(c.runs, c.offset, out);
    ASSERT_FALSE(read) << c.what;
    EXPECT_EQ(read.error().text(), c.error) << c.what;
  }
}

TEST(NtfsReadFromRuns, HandlesEdgesOfTheRange) {
  PatternVolume v;
  Bytes nothing;
  // An empty read succeeds even without runs, whereas asking for one byte from an empty list is an
  // EOF.
  EXPECT_TRUE(v.fs.readFromRuns({}, 12345, nothing));
  // A run whose end passes 2^64 bytes still serves its start.
  Bytes out(10);
  ASSERT_TRUE(
      v.fs.readFromRuns({{0, 1, std::numeric_limits<std::uint64_t>::max(), false}}, 0, out));
  EXPECT_EQ(out[9], v.at(1, 9));
  // Runs wholly before the offset are passed over.
  ASSERT_TRUE(v.fs.readFromRuns({{0, 1, 1, false}, {1, 7, 1, false}}, 4096 + 100, out));
  EXPECT_EQ(out[0], v.at(7, 100));
}

TEST(NtfsReadFromRuns, PassesDiskErrorsOn) {
  FailingDevice disk;
  ntfsFS fs{.f = &disk,
            .base = 0,
            .bps = 512,
            .spc = 8,
            .clusterSize = 4096,
            .mftLCN = 0,
            .recordSize = 1024,
            .mftRuns = {},
            .mftSize = 0};
  Bytes out(10);
  Status read = fs.readFromRuns({{0, 1, 1, false}}, 0, out);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text(), "device gone");
}

// ---- records ----

TEST(NtfsReadRecord, ReadsThroughAFragmentedMft) {
  CraftedVolume v;
  // Ten records with record 0 need three clusters. The first four fill one cluster, and the rest
  // lie in a second run at cluster 40, so reading records 4 to 9 must follow both runs.
  v.splitAfter = 4;
  v.secondLCN = 40;
  for (int i = 1; i <= 9; ++i) {
    // The digit is made by adding to '0', which holds only for the single digits this loop uses.
    const std::u16string name =
        u"file" + std::u16string(1, static_cast<char16_t>(u'0' + i)) + u".jpg";
    v.records.push_back(RecordBuilder().fileName(name, 1).build());
  }
  MemoryDevice disk(v.image());
  auto fs = newNTFS(disk, v.base, v.boot());
  ASSERT_TRUE(fs) << fs.error().text();
  ASSERT_EQ(fs->mftRuns.size(), 2u);
  for (int i = 1; i <= 9; ++i) {
    auto record = fs->readRecord(i);
    ASSERT_TRUE(record) << i << ": " << record.error().text();
    auto info = ntfsRecordInfo(*record);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->name, "file" + std::to_string(i) + ".jpg");
  }
  // Three clusters hold records 0 to 11, so 12 is the first number outside the runs. The largest
  // number overflows when multiplied by the record size and must not wrap back to an existing
  // record.
  EXPECT_EQ(fs->readRecord(12).error().text(), "unexpected EOF");
  EXPECT_EQ(fs->readRecord(std::numeric_limits<std::uint64_t>::max()).error().text(),
            "unexpected EOF");
}

TEST(NtfsReadRecord, FailsOnATornRecordButNotOnAMissingSignature) {
  CraftedVolume v;
  Bytes torn = RecordBuilder().fileName(u"a.jpg", 1).build();
  // Byte 511 is the last of the first sector, so this breaks that sector's fixup check.
  torn[511] ^= 1;
  Bytes unsigned_ = RecordBuilder().fileName(u"a.jpg", 1).build();
  std::copy_n("BAAD", 4, unsigned_.begin());
  // Record 0 is the MFT itself, so these two become records 1 and 2.
  v.records = {torn, unsigned_};
  MemoryDevice disk(v.image());
  auto fs = newNTFS(disk, v.base, v.boot());
  ASSERT_TRUE(fs);
  EXPECT_EQ(fs->readRecord(1).error().text(), "fixup failed");
  // Callers of readRecord have to check the signature themselves: the fixup matches here, so the
  // whole record is returned.
  auto record = fs->readRecord(2);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->size(), 1024u);
  EXPECT_EQ(record->at(0), 'B');
}

// ---- file data ----

TEST(NtfsReadData, RefusesInTheDocumentedOrder) {
  PatternVolume v;
  const std::vector<ntfsRun> runs = {{0, 1, 1, false}};
  struct Case {
    const char* what;
    ntfsDataAttr attr;
    const char* error;
  };
  const std::uint64_t big = 200ull << 20;
  // Rows that break several rules show which check comes first: presence and size 0, then the 128
  // MiB limit, then encryption (0x4000), then compression (0x0001), and the runs last. Compressed
  // resident data is refused too, although its bytes are already at hand. In the last row one
  // 4096-byte cluster cannot supply 5000 bytes.
  const Case cases[] = {
      {"not present",
       {.resident = {}, .runs = {}, .size = 10, .flags = 0, .present = false},
       "no DATA attribute"},
      {"size 0",
       {.resident = {}, .runs = runs, .size = 0, .flags = 0, .present = true},
       "no DATA attribute"},
      {"200 MiB, encrypted and compressed",
       {.resident = {}, .runs = runs, .size = big, .flags = 0x4001, .present = true},
       "文件超过 128 MB，MVP 暂不做完整结构验证"},
      {"one byte over 128 MiB",
       {.resident = {}, .runs = runs, .size = (128ull << 20) + 1, .flags = 0, .present = true},
       "文件超过 128 MB，MVP 暂不做完整结构验证"},
      {"encrypted and compressed",
       {.resident = {}, .runs = runs, .size = 100, .flags = 0x4001, .present = true},
       "加密文件暂不支持预览"},
      {"compressed",
       {.resident = {}, .runs = runs, .size = 100, .flags = 0x0001, .present = true},
       "NTFS 压缩文件暂不支持预览"},
      {"compressed resident",
       {.resident = {1, 2}, .runs = {}, .size = 2, .flags = 0x0001, .present = true},
       "NTFS 压缩文件暂不支持预览"},
      {"runs start late",
       {.resident = {}, .runs = {{1, 1, 1, false}}, .size = 10, .flags = 0, .present = true},
       "runlist gap"},
      {"runs too short",
       {.resident = {}, .runs = runs, .size = 5000, .flags = 0, .present = true},
       "unexpected EOF"},
  };
  for (const Case& c : cases) {
    auto data = v.fs.readData(c.attr);
    ASSERT_FALSE(data) << c.what;
    EXPECT_EQ(data.error().text(), c.error) << c.what;
  }
}

TEST(NtfsReadData, ResidentDataNeedsNoDiskRead) {
  PatternVolume v;
  Bytes value(300);
  for (std::size_t i = 0; i < value.size(); ++i) value[i] = static_cast<std::uint8_t>(i);
  auto data =
      v.fs.readData({.resident = value, .runs = {}, .size = 300, .flags = 0, .present = true});
  ASSERT_TRUE(data);
  EXPECT_EQ(*data, value);
  EXPECT_EQ(v.disk.readCount(), 0u);
}

TEST(NtfsReadData, ReadsExactlyTheSizeFromTheRuns) {
  PatternVolume v;
  // The sparse flag (0x8000) is not looked at; the sparse run reads as zeros.
  auto data = v.fs.readData({.resident = {},
                             .runs = {{0, 2, 1, false}, {1, 0, 1, true}, {2, 9, 1, false}},
                             .size = 8192 + 50,
                             .flags = 0x8000,
                             .present = true});
  ASSERT_TRUE(data) << data.error().text();
  // The last run contributes only 50 of its 4096 bytes, so the result ends with the file's size
  // and not at a cluster boundary.
  ASSERT_EQ(data->size(), 8192u + 50);
  EXPECT_EQ((*data)[0], v.at(2, 0));
  EXPECT_EQ((*data)[4095], v.at(2, 4095));
  EXPECT_EQ((*data)[4096], 0);
  EXPECT_EQ((*data)[8191], 0);
  EXPECT_EQ((*data)[8192 + 49], v.at(9, 49));
  // The two mapped runs cost one read each and the sparse one costs none.
  EXPECT_EQ(v.disk.readCount(), 2u);
}

}  // namespace
}  // namespace vantrel
