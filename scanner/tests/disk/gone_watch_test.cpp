// A pulled card against a bad sector: the watch latches the first sign that the disk went
// away and answers every later read itself; a bad block elsewhere costs nothing more.
#include "disk/gone_watch.h"

#include <gtest/gtest.h>

#include "troubled_device.h"

namespace vantrel {
namespace {

using test::TroubledDevice;

constexpr std::int64_t kBlock = 4096;

struct Watched {
  TroubledDevice* disk;
  std::unique_ptr<GoneWatch> watch;
};

Watched watch(TroubledDevice::Trouble trouble) {
  auto disk = std::make_unique<TroubledDevice>(
      std::make_unique<MemoryDevice>(Bytes(64 * kBlock, 0x5A)), std::move(trouble));
  TroubledDevice* raw = disk.get();
  return {raw, std::make_unique<GoneWatch>(std::move(disk))};
}

PositionalRead readBlock(Device& d, std::int64_t at, std::size_t length = kBlock) {
  Bytes buffer(length);
  return d.readAt(buffer, at);
}

TEST(GoneWatch, TellsAPulledCardFromABadSector) {
  const struct {
    const char* what;
    TroubledDevice::Trouble trouble;
    std::int64_t readAt;
    std::size_t length;
    bool gone;
  } cases[] = {
      {"the system says the device is gone", {.goneAfterBytes = 0}, 8 * kBlock, kBlock, true},
      {"an I/O error on one block, the first block still reads",
       {.bad = {{8 * kBlock, 9 * kBlock}}}, 8 * kBlock, kBlock, false},
      {"I/O errors everywhere, the first block too (a loop device over a vanished file)",
       {.goneAfterBytes = 0, .goneAsIoError = true}, 8 * kBlock, kBlock, true},
      {"a large read failing (a file's data), the first block no longer reads either",
       {.goneAfterBytes = 0, .goneAsIoError = true}, 8 * kBlock, 16 * kBlock, true},
      {"a large read over a bad block, the first block still reads",
       {.bad = {{12 * kBlock, 13 * kBlock}}}, 8 * kBlock, 16 * kBlock, false},
      {"the first block itself bad", {.bad = {{0, kBlock}}}, 0, kBlock, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Watched w = watch(c.trouble);
    // One good read first, so a disk gone after 0 bytes is gone from the second read on.
    EXPECT_FALSE(readBlock(*w.watch, 32 * kBlock).error);
    const PositionalRead read = readBlock(*w.watch, c.readAt, c.length);
    ASSERT_TRUE(read.error);
    EXPECT_EQ(read.error->isDeviceGone(), c.gone);
    EXPECT_EQ(w.watch->gone().has_value(), c.gone);
    if (!c.gone) continue;
    // From now on the disk is not asked again.
    const std::uint64_t asked = w.disk->readCount();
    for (int i = 0; i < 100; ++i) {
      const PositionalRead again = readBlock(*w.watch, 40 * kBlock);
      ASSERT_TRUE(again.error);
      EXPECT_TRUE(again.error->isDeviceGone());
    }
    EXPECT_EQ(w.disk->readCount(), asked);
  }
}

TEST(GoneWatch, ABadAreaReadAgainInPartsAsksTheDiskOnce) {
  TroubledDevice::Trouble trouble{.bad = {{12 * kBlock, 13 * kBlock}, {40 * kBlock, 41 * kBlock}}};
  Watched w = watch(trouble);
  // A piece fails, then its halves that hold the bad block, down to the block alone.
  EXPECT_TRUE(readBlock(*w.watch, 8 * kBlock, 16 * kBlock).error);
  EXPECT_EQ(trouble.seen->fromDisk, 1u);  // the first block, asked of the disk itself
  EXPECT_TRUE(readBlock(*w.watch, 8 * kBlock, 8 * kBlock).error);
  EXPECT_TRUE(readBlock(*w.watch, 12 * kBlock, 2 * kBlock).error);
  EXPECT_TRUE(readBlock(*w.watch, 12 * kBlock).error);
  EXPECT_EQ(trouble.seen->fromDisk, 1u);
  // Another bad area is looked at again.
  EXPECT_TRUE(readBlock(*w.watch, 40 * kBlock).error);
  EXPECT_EQ(trouble.seen->fromDisk, 2u);
  EXPECT_FALSE(w.watch->gone());
}

TEST(GoneWatch, EndOfFileIsNeitherGoneNorBad) {
  Watched w = watch({});
  const PositionalRead read = readBlock(*w.watch, 64 * kBlock);
  ASSERT_TRUE(read.error);
  EXPECT_TRUE(read.error->isEndOfFile());
  EXPECT_FALSE(w.watch->gone());
}

}  // namespace
}  // namespace vantrel
