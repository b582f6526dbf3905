// Sizes recorded on a crafted disk are claims: the readers hold memory for what the disk
// really delivers, not for what a record or an entry says.
#include <gtest/gtest.h>

#include <functional>

#include "disk/device.h"
#include "fs/fat32_volume.h"
#include "fs/ntfs_volume.h"
#include "peak_memory.h"
#include "validate/item.h"

namespace vantrel {
namespace {

constexpr std::int64_t kAllowedExtraBytes = 48 << 20;

// `read` fails as the disk ends, and holds no more than a piece of what was claimed meanwhile.
void expectFailsWithoutTheClaimedBuffer(const std::function<Result<Bytes>()>& read) {
  const Result<Bytes> data = read();
  ASSERT_FALSE(data);
  EXPECT_EQ(data.error().text(), "unexpected EOF");
  const std::int64_t extra = test::extraPeakBytes([&] { (void)read(); });
  ASSERT_GE(extra, 0) << "child did not finish";
  EXPECT_LT(extra, kAllowedExtraBytes);
}

// 40 MiB whose every byte tells where it came from, for reads that span several pieces.
Bytes patternedDisk() {
  Bytes image(40u << 20);
  for (std::size_t i = 0; i < image.size(); ++i)
    image[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
  return image;
}

// A record claiming a 128 MiB file whose one run lies almost wholly past the end of a 64 KiB
// disk: the read fails, and only the first piece of the claim was ever held.
TEST(HostileSize, NtfsDataClaimBeyondTheDiskFailsWithoutTheClaimedBuffer) {
  MemoryDevice disk(Bytes(64 * 1024, 0x5A));
  ntfsFS fs;
  fs.f = &disk;
  fs.bps = 512;
  fs.spc = 8;
  fs.clusterSize = 4096;
  ntfsDataAttr attr;
  attr.present = true;
  attr.size = maxCandidateBytes;
  attr.runs = {ntfsRun{.VCN = 0, .LCN = 1, .Clusters = maxCandidateBytes / 4096, .Sparse = false}};
  expectFailsWithoutTheClaimedBuffer([&] { return fs.readData(attr); });
}

// The same for a FAT32 entry: 128 MiB claimed from a cluster near the end of a 64 KiB disk.
TEST(HostileSize, Fat32DataClaimBeyondTheDiskFailsWithoutTheClaimedBuffer) {
  MemoryDevice disk(Bytes(64 * 1024, 0x5A));
  fat32FS fs;
  fs.f = &disk;
  fs.clusterSize = 4096;
  fs.dataStart = 8192;
  fs.clusterCount = 1'000'000;
  expectFailsWithoutTheClaimedBuffer([&] { return fs.readContiguous(2, maxCandidateBytes); });

  // A claim the disk does hold comes back whole across the pieces it is read in.
  const Bytes image = patternedDisk();
  MemoryDevice big(image);
  fs.f = &big;
  const std::int64_t size = (36 << 20) + 123;
  const Result<Bytes> whole = fs.readContiguous(3, size);
  ASSERT_TRUE(whole) << whole.error().text();
  ASSERT_EQ(whole->size(), static_cast<std::size_t>(size));
  EXPECT_TRUE(std::equal(whole->begin(), whole->end(), image.begin() + 8192 + 4096));
}

// Runs that do cover the claim still give every byte.
TEST(HostileSize, NtfsDataReadInPiecesIsWhole) {
  const Bytes image = patternedDisk();
  MemoryDevice disk(image);
  ntfsFS fs;
  fs.f = &disk;
  fs.bps = 512;
  fs.spc = 8;
  fs.clusterSize = 4096;
  ntfsDataAttr attr;
  attr.present = true;
  attr.size = (36u << 20) + 123;  // crosses two piece boundaries and ends inside a cluster
  attr.runs = {ntfsRun{.VCN = 0, .LCN = 2, .Clusters = 5000, .Sparse = false},
               ntfsRun{.VCN = 5000, .LCN = 0, .Clusters = 10, .Sparse = true},
               ntfsRun{.VCN = 5010, .LCN = 5100, .Clusters = 4300, .Sparse = false}};
  const Result<Bytes> data = fs.readData(attr);
  ASSERT_TRUE(data) << data.error().text();
  ASSERT_EQ(data->size(), attr.size);
  const std::size_t firstRun = 5000 * 4096;
  EXPECT_TRUE(std::equal(data->begin(), data->begin() + firstRun, image.begin() + 2 * 4096));
  EXPECT_TRUE(std::all_of(data->begin() + firstRun, data->begin() + firstRun + 10 * 4096,
                          [](std::uint8_t b) { return b == 0; }));
  EXPECT_TRUE(
      std::equal(data->begin() + firstRun + 10 * 4096, data->end(), image.begin() + 5100 * 4096));
}

}  // namespace
}  // namespace vantrel
