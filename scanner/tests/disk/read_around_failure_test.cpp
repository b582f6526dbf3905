// A failed read looked into: halves on the disk's blocks down to the blocks that fail alone, at
// a bounded number of reads, nothing read again for a block that failed alone, and nothing more
// asked of a disk that went away.
#include <gtest/gtest.h>

#include <functional>
#include <iostream>

#include "disk/gone_watch.h"
#include "disk/raw_reader.h"
#include "troubled_device.h"

namespace vantrel {
namespace {

using test::TroubledDevice;

constexpr std::int64_t kBlock = 4096;
constexpr std::int64_t kSpan = 4 << 20;  // the sweep's piece, and a large photo

Bytes pattern(std::size_t size) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i * 11 + i / 4096);
  return b;
}

TEST(ReadAroundFailure, FindsTheBlocksThatFailAloneAtABoundedCost) {
  const struct {
    const char* what;
    std::vector<std::pair<std::int64_t, std::int64_t>> bad;
    std::int64_t offset, length;
    std::uint64_t maxReads;  // after the failed read itself, the read once more included
    std::int64_t diskSize = 3 * kSpan;
  } cases[] = {
      {"one block inside a 4 MiB read",
       {{kSpan + 700 * kBlock, kSpan + 701 * kBlock}}, kSpan, kSpan, 17},
      {"the first block of a 4 MiB read (the costliest place)",
       {{kSpan, kSpan + kBlock}}, kSpan, kSpan, 22},
      {"two blocks far apart",
       {{kSpan + 5 * kBlock, kSpan + 6 * kBlock}, {kSpan + 900 * kBlock, kSpan + 901 * kBlock}},
       kSpan, kSpan, 37},
      // A file's data in a FAT data area that begins inside a block: the read starts and ends
      // inside blocks, and the good bytes beside the bad block in its neighbours are read.
      {"a read beginning and ending inside blocks",
       {{40 * kBlock, 41 * kBlock}}, 3 * 512, 70000 + 100 * kBlock, 17},
      {"a read of one block, failed alone already: only made once more",
       {{9 * kBlock, 10 * kBlock}}, 9 * kBlock + 512, 2048, 1},
      // The disk ends inside the read: the part past its end is not searched block by block.
      {"a bad block in a read running past the disk's end",
       {{kSpan + 100 * kBlock, kSpan + 101 * kBlock}}, kSpan, kSpan, 25,
       kSpan + 512 * kBlock + 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes disk = pattern(static_cast<std::size_t>(c.diskSize));
    TroubledDevice troubled(std::make_unique<MemoryDevice>(disk), {.bad = c.bad});
    Bytes buffer(static_cast<std::size_t>(c.length), 0xEE);
    const Result<std::size_t> read = rawReadAt(troubled, buffer, c.offset);
    ASSERT_FALSE(read);
    ASSERT_TRUE(isReadFailure(read.error()));
    const std::uint64_t before = troubled.readCount();
    std::vector<UnreadablePart> lost;
    ASSERT_TRUE(readAroundFailure(troubled, buffer, c.offset, read.error(), lost));
    const std::uint64_t reads = troubled.readCount() - before;
    EXPECT_LE(reads, c.maxReads);
    std::cout << "[ measured ] " << c.what << ": " << reads << " reads\n";

    // What failed with the read error is exactly the bad blocks within the read; anything else
    // lost lies past the disk's end.
    const std::int64_t end = c.offset + c.length;
    std::vector<std::pair<std::int64_t, std::int64_t>> failed, expected;
    bool lostPastTheEnd = false;
    for (const UnreadablePart& part : lost) {
      if (isReadFailure(part.error)) {
        EXPECT_EQ(part.error.text(), test::ioErrorText);
        failed.emplace_back(part.from, part.to);
      } else {
        EXPECT_GE(part.to, c.diskSize);
        lostPastTheEnd = true;
      }
    }
    EXPECT_EQ(lostPastTheEnd, end > c.diskSize);
    for (const auto& [from, to] : c.bad) {
      if (from < end && to > c.offset) {
        expected.emplace_back(std::max(from, c.offset), std::min(to, end));
      }
    }
    EXPECT_EQ(failed, expected);
    // Every byte outside the lost parts is the disk's; the lost ones are zeros.
    for (std::int64_t at = c.offset; at < end; ++at) {
      bool isLost = false;
      for (const UnreadablePart& part : lost) isLost = isLost || (at >= part.from && at < part.to);
      const std::uint8_t want = isLost || at >= c.diskSize ? 0 : disk[static_cast<std::size_t>(at)];
      ASSERT_EQ(buffer[static_cast<std::size_t>(at - c.offset)], want) << at;
    }
  }
}

TEST(ReadAroundFailure, ADiskGoneMeanwhileEndsItAtOnce) {
  for (const bool failureSaysGone : {false, true}) {
    SCOPED_TRACE(failureSaysGone ? "the failure itself says the disk is gone" : "gone meanwhile");
    const Bytes disk = pattern(2 * kSpan);
    // The first half of the failed read arrives, then the disk goes away.
    TroubledDevice::Trouble trouble{
        .bad = {{kSpan - kBlock, kSpan}},
        .goneAfterBytes = failureSaysGone ? 0u : std::uint64_t{kSpan / 2}};
    TroubledDevice troubled(std::make_unique<MemoryDevice>(disk), trouble);
    Bytes buffer(kSpan);
    const Error failure =
        failureSaysGone ? Error::deviceGone(test::goneText) : Error::message(test::ioErrorText);
    std::vector<UnreadablePart> lost;
    EXPECT_FALSE(readAroundFailure(troubled, buffer, 0, failure, lost));
    // Gone meanwhile: the read once more, which delivers the first half, and one more.
    EXPECT_EQ(trouble.seen->reads, failureSaysGone ? 0u : 3u);
    EXPECT_LE(trouble.seen->readsAfterGone, 1u);
  }
}

// A card fails a read now and then and answers the next time: the second answer is data, on
// every path that looks into a failed read, and nothing is lost.
TEST(ReadAroundFailure, AReadThatFailsOnceIsData) {
  const Bytes disk = pattern(2 * kSpan);
  const std::pair<std::int64_t, std::int64_t> flaky{kSpan + 3 * kBlock, kSpan + 4 * kBlock};
  {
    TroubledDevice troubled(std::make_unique<MemoryDevice>(disk), {.flaky = {flaky}});
    Bytes buffer(kSpan);
    const Result<std::size_t> read = rawReadLocatingBadBlocks(troubled, buffer, kSpan);
    ASSERT_TRUE(read);
    EXPECT_EQ(troubled.readCount(), 2u);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), disk.begin() + kSpan));
  }
  {
    TroubledDevice troubled(std::make_unique<MemoryDevice>(disk), {.flaky = {flaky}});
    Bytes buffer(kSpan);
    const Result<std::size_t> read = rawReadAt(troubled, buffer, kSpan);
    ASSERT_FALSE(read);
    std::vector<UnreadablePart> lost;
    EXPECT_TRUE(readAroundFailure(troubled, buffer, kSpan, read.error(), lost));
    EXPECT_TRUE(lost.empty());
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), disk.begin() + kSpan));
  }
}

// A scan meets a bad block more than once (a file's data, then the deep sweep over its
// clusters): once the watch over the disk knows it, a read over it is made around it, with no
// failed read, the same bytes and the same lost parts, on every path into a failed read.
TEST(ReadAroundFailure, ABadBlockMetAgainIsReadAround) {
  const Bytes disk = pattern(3 * kSpan);
  const std::vector<std::pair<std::int64_t, std::int64_t>> bad = {
      {kSpan + 9 * kBlock, kSpan + 10 * kBlock}, {kSpan + 700 * kBlock, kSpan + 701 * kBlock}};
  TroubledDevice::Trouble trouble{.bad = bad};
  GoneWatch watch(std::make_unique<TroubledDevice>(std::make_unique<MemoryDevice>(disk), trouble));
  // The first meeting: searched down to the bad blocks.
  Bytes first(kSpan);
  ASSERT_FALSE(rawReadLocatingBadBlocks(watch, first, kSpan));
  ASSERT_EQ(watch.unreadableBlocks(), 2u);

  // A span starting inside a block and holding both, the good bytes beside them included.
  const std::int64_t at = kSpan + 5 * kBlock + 512, length = 800 * kBlock;
  const auto check = [&](const Bytes& buffer) {
    for (std::int64_t i = 0; i < length; ++i) {
      const std::int64_t where = at + i;
      bool isBad = false;
      for (const auto& [from, to] : bad) isBad = isBad || (where >= from && where < to);
      ASSERT_EQ(buffer[static_cast<std::size_t>(i)],
                isBad ? 0 : disk[static_cast<std::size_t>(where)]) << where;
    }
  };
  const struct {
    const char* what;
    std::function<bool(Bytes&)> read;  // whether the disk is still there
    std::uint64_t reads;
  } paths[] = {
      {"read, locating bad blocks",
       [&](Bytes& b) {
         const Result<std::size_t> r = rawReadLocatingBadBlocks(watch, b, at);
         EXPECT_EQ(r ? std::string("read") : r.error().text(), test::ioErrorText);
         return true;
       },
       3},
      {"after a failed read: around it, the lost parts told",
       [&](Bytes& b) {
         std::vector<UnreadablePart> lost;
         const bool there = readAroundFailure(watch, b, at, Error::message(test::ioErrorText), lost);
         EXPECT_EQ(lost.size(), 2u);
         for (std::size_t i = 0; i < lost.size() && i < bad.size(); ++i) {
           EXPECT_EQ(lost[i].from, bad[i].first);
           EXPECT_EQ(lost[i].to, bad[i].second);
         }
         return there;
       },
       3},
      {"before a read (the deep sweep's pieces)",
       [&](Bytes& b) {
         std::vector<UnreadablePart> lost;
         const std::optional<bool> there = readAroundKnownBadBlocks(watch, b, at, lost);
         EXPECT_TRUE(there.has_value());
         EXPECT_EQ(lost.size(), 2u);
         return there.value_or(false);
       },
       3},
      {"after a failed read: once more or located",
       [&](Bytes& b) {
         EXPECT_FALSE(readOnceMoreOrLocateBadBlocks(watch, b, at, Error::message(test::ioErrorText)));
         return true;
       },
       3},
  };
  for (const auto& path : paths) {
    SCOPED_TRACE(path.what);
    const std::uint64_t reads = trouble.seen->reads;
    Bytes buffer(static_cast<std::size_t>(length), 0xEE);
    EXPECT_TRUE(path.read(buffer));
    EXPECT_EQ(trouble.seen->reads - reads, path.reads);  // the three runs between them
    check(buffer);
  }
  EXPECT_EQ(watch.unreadableBlocks(), 2u);
  EXPECT_FALSE(watch.gone());
}

TEST(ReadAroundFailure, OnlyAReadFailureIsLookedInto) {
  const Bytes disk = pattern(kSpan);
  for (const Error& failure : {Error::endOfFile(), Error::unexpectedEndOfFile()}) {
    SCOPED_TRACE(failure.text());
    TroubledDevice troubled(std::make_unique<MemoryDevice>(disk), {});
    Bytes buffer(16 * kBlock);
    locateBadBlocks(troubled, buffer, kSpan - 8 * kBlock, failure);
    EXPECT_EQ(troubled.readCount(), 0u);
  }
  // A request no disk could serve is not one either.
  TroubledDevice troubled(std::make_unique<MemoryDevice>(disk), {});
  Bytes buffer(16 * kBlock);
  EXPECT_FALSE(rawReadLocatingBadBlocks(troubled, buffer, -kBlock));
  EXPECT_EQ(troubled.readCount(), 0u);
}

}  // namespace
}  // namespace vantrel
