// A FAT32 layout read back from its FATs and root folder, on the real card made by mkfs.fat:
// the same fields its own boot sector holds, and nothing at all where the evidence is missing
// or contradicts a cluster size (a wrong layout would turn every file into another's bytes).
#include "disk/fat32_layout_rebuild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <system_error>

#include "fixture_images.h"

namespace vantrel {
namespace {

constexpr std::int64_t kSector = 512;

Bytes fileBytes(const std::filesystem::path& path) {
  std::error_code error;
  Bytes bytes(std::filesystem::file_size(path, error));
  std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

TEST(Fat32LayoutRebuild, ReadsTheLostBootSectorBackFromTheFatsAndTheRootsFolders) {
  const std::filesystem::path image = test::fixtureDir() / "demo/demo-sd.img";
  const Bytes card = fileBytes(image);
  ASSERT_FALSE(card.empty()) << image;
  const std::int64_t start = 2048 * kSector;
  const ByteView boot = ByteView(card).subspan(start, kSector);
  ASSERT_EQ(boot[13], 2) << "the demo card's clusters are two sectors";
  const std::uint64_t length = std::uint64_t{le32(boot, 32)} * kSector;
  const std::int64_t firstFat = start + le16(boot, 14) * kSector;
  const std::int64_t secondFat = firstFat + le32(boot, 36) * kSector;
  const std::int64_t root = secondFat + le32(boot, 36) * kSector;
  const auto dcim = std::search(card.begin() + root, card.begin() + root + kSector,
                                std::begin("DCIM       "), std::end("DCIM       ") - 1);
  ASSERT_NE(dcim, card.begin() + root + kSector) << "DCIM among the root's first entries";
  const std::int64_t dcimEntry = dcim - card.begin();
  const std::uint32_t dcimCluster = le16(card, dcimEntry + 20) << 16 | le16(card, dcimEntry + 26);
  const std::int64_t dcimFolder = root + (dcimCluster - 2) * 2 * kSector;

  const struct {
    const char* what;
    std::function<void(Bytes&)> change;
    bool rebuilt;
  } cases[] = {
      {"the card as it is", [](Bytes&) {}, true},
      {"both boot sectors zeroed", [&](Bytes& b) { std::fill_n(b.begin() + start, 8 * kSector, 0); },
       true},
      {"the second FAT's first sector differs (one FAT, or damage)",
       [&](Bytes& b) { b[secondFat + 100] ^= 0xFF; }, false},
      {"no folder in the root's first sector to confirm a cluster size",
       [&](Bytes& b) {
         for (std::int64_t at = root; at < root + kSector; at += 32) {
           if (b[at + 11] != 0x0F && (b[at + 11] & 0x10)) b[at + 11] = 0x20;
         }
       },
       false},
      {"the folder's own entry names another cluster", [&](Bytes& b) { b[dcimFolder + 26] ^= 1; },
       false},
      {"an exFAT FAT's first entries instead",
       [&](Bytes& b) {
         const std::uint8_t exfat[] = {0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
         std::copy(std::begin(exfat), std::end(exfat), b.begin() + firstFat);
         std::copy(std::begin(exfat), std::end(exfat), b.begin() + secondFat);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The card up to its first folder is all the rebuild reads.
    Bytes changed(card.begin(), card.begin() + dcimFolder + 64 * kSector);
    c.change(changed);
    MemoryDevice disk(std::move(changed));
    const std::optional<locatedVolume> volume = rebuildFat32Volume(disk, start, length);
    ASSERT_EQ(volume.has_value(), c.rebuilt);
    if (!volume) continue;
    EXPECT_EQ(volume->filesystem, "FAT32");
    EXPECT_EQ(volume->base, start);
    const ByteView rebuilt(volume->boot);
    EXPECT_EQ(rebuilt[13], boot[13]);                // sectors per cluster
    EXPECT_EQ(le16(rebuilt, 14), le16(boot, 14));    // reserved sectors
    EXPECT_EQ(rebuilt[16], boot[16]);                // FATs
    EXPECT_EQ(rebuilt[21], boot[21]);                // media
    EXPECT_EQ(le32(rebuilt, 32), le32(boot, 32));    // total sectors
    EXPECT_EQ(le32(rebuilt, 36), le32(boot, 36));    // FAT size
    EXPECT_EQ(le32(rebuilt, 44), le32(boot, 44));    // root cluster
  }
}

}  // namespace
}  // namespace vantrel
