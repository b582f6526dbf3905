// The sweep's reads over bad blocks: only the blocks that fail alone are lost, at a bounded
// number of extra reads, and a disk that goes away ends the region.
#include "fs/sweep_stream.h"

#include <gtest/gtest.h>

#include "troubled_device.h"

namespace vantrel {
namespace {

using test::TroubledDevice;

constexpr std::int64_t kBlock = 4096;
constexpr std::size_t kPiece = 4u << 20;

Bytes pattern(std::size_t size) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
  return b;
}

TEST(SweepStream, BadBlocksBecomeHolesAndTheRestIsRead) {
  const Bytes disk = pattern(3 * kPiece);
  // Halving a 4 MiB piece down to its bad block takes 10 steps of one or two reads (two when
  // the failing half is the first), then the block alone once more.
  const struct {
    const char* what;
    std::vector<std::pair<std::int64_t, std::int64_t>> bad;
    std::uint64_t maxExtraReads;  // the failed piece read once more included
    std::int64_t start = 0;  // where the region begins
  } cases[] = {
      {"one block inside the first piece", {{1000 * kBlock, 1001 * kBlock}}, 19},
      {"the first block of a piece (the costliest place)", {{1024 * kBlock, 1025 * kBlock}}, 22},
      {"the last block of the region", {{3 * 1024 * kBlock - kBlock, 3 * 1024 * kBlock}}, 12},
      {"two blocks far apart in one piece",
       {{10 * kBlock, 11 * kBlock}, {900 * kBlock, 901 * kBlock}},
       37},
      {"eight blocks in a row", {{300 * kBlock, 308 * kBlock}}, 41},
      // A FAT data area often begins inside a disk block: the halves still meet on the disk's
      // blocks, so the good block next to the bad one is not lost with it.
      {"one block, the region beginning inside a block",
       {{1000 * kBlock, 1001 * kBlock}}, 19, 3 * 512},
      {"the region's first, partial block", {{0, kBlock}}, 22, 3 * 512},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TroubledDevice troubled(std::make_unique<MemoryDevice>(disk), {.bad = c.bad});
    const std::int64_t end = static_cast<std::int64_t>(disk.size());
    std::uint64_t extra = 0;
    {
      SweepStream stream(troubled, c.start, end, kPiece);
      const ByteView all = stream.view(c.start, end);
      ASSERT_EQ(all.size(), disk.size() - static_cast<std::size_t>(c.start));
      extra = troubled.readCount() - 3;
      for (std::int64_t block = 0; block < end / kBlock; ++block) {
        const std::int64_t at = std::max(block * kBlock, c.start), blockEnd = (block + 1) * kBlock;
        bool isBad = false;
        for (const auto& [from, to] : c.bad) isBad = isBad || (at >= from && at < to);
        const std::optional<Error> hole = stream.unreadable(at, blockEnd);
        ASSERT_EQ(hole.has_value(), isBad) << block;
        if (isBad) {
          EXPECT_EQ(hole->text(), test::ioErrorText);
          EXPECT_EQ(stream.readableUntil(at, blockEnd), at);
        } else {
          ASSERT_TRUE(std::equal(all.begin() + (at - c.start), all.begin() + (blockEnd - c.start),
                                 disk.begin() + at))
              << block;
        }
      }
    }
    EXPECT_LE(extra, c.maxExtraReads);
  }
}

TEST(SweepStream, ADiskThatGoesAwayEndsTheRegion) {
  for (const bool asIoError : {false, true}) {
    SCOPED_TRACE(asIoError ? "answering I/O errors" : "answering no such device");
    const Bytes disk = pattern(4 * kPiece);
    TroubledDevice troubled(std::make_unique<MemoryDevice>(disk),
                            {.goneAfterBytes = kPiece, .goneAsIoError = asIoError});
    SweepStream stream(troubled, 0, static_cast<std::int64_t>(disk.size()), kPiece);
    const ByteView all = stream.view(0, static_cast<std::int64_t>(disk.size()));
    if (!asIoError) {
      // The first piece arrived; nothing after it is taken for data.
      EXPECT_EQ(all.size(), kPiece);
      EXPECT_EQ(stream.end(), static_cast<std::int64_t>(kPiece));
    } else {
      // Without a sign that it is gone every block of the rest is unreadable: holes, never data.
      EXPECT_EQ(all.size(), disk.size());
      EXPECT_TRUE(stream.unreadable(kPiece, kPiece + kBlock));
      EXPECT_TRUE(stream.unreadable(disk.size() - kBlock, disk.size()));
    }
  }
}

}  // namespace
}  // namespace vantrel
