// FAT32, FAT16, FAT12 and exFAT scanners on randomly corrupted directories, FATs and boot
// fields: every outcome is an error value or a list of well-formed items (run under the
// sanitizers too).
#include <gtest/gtest.h>

#include <random>

#include "fat_crafted_images.h"
#include "fs/exfat_volume.h"
#include "fs/fat32_volume.h"
#include "scan/scan_state_report.h"
#include "validate/candidate.h"

namespace vantrel {
namespace {

using test::fat::CraftedVolume;

void expectWellFormed(const Result<std::vector<Item>>& items) {
  if (!items) {
    EXPECT_FALSE(items.error().text().empty());
    return;
  }
  EXPECT_LE(items->size(), maxItemsPerScan);
  for (const Item& item : *items) {
    const RelevantName relevant = relevantName(item.Name);
    EXPECT_TRUE(relevant.ok) << item.Name;
    EXPECT_EQ(item.Kind, kindForExtension(relevant.ext));
    EXPECT_LT(statusRank(item.Status), 5) << item.Status;
  }
}

// Overwrites `count` random bytes of [from, to) of the image.
void corrupt(Bytes& image, std::uint64_t from, std::uint64_t to, int count, std::mt19937& random) {
  std::uniform_int_distribution<std::uint64_t> at(from, to - 1);
  for (int i = 0; i < count; ++i) image[at(random)] = static_cast<std::uint8_t>(random());
}

// Directories full of entries that look plausible, so that corruption hits meaningful fields.
void seedDirectories(CraftedVolume& v, bool exfat, std::mt19937& random) {
  for (std::uint32_t c = 2; c < 40; ++c) {
    std::vector<test::fat::Entry> entries;
    for (int i = 0; entries.size() < 12; ++i) {
      const std::uint32_t target = 2 + random() % 60;
      const bool dir = random() % 3 == 0;
      if (exfat) {
        test::fat::append(entries, test::fat::exfatSet({.name = dir ? u"d" : u"photo.jpg",
                                                        .inUse = dir,
                                                        .directory = dir,
                                                        .first = target,
                                                        .length = random() % 3000,
                                                        .contiguous = random() % 2 == 0}));
      } else {
        test::fat::append(entries, test::fat::lfnSlots(u"long photo name.png", !dir));
        entries.push_back(test::fat::shortEntry(dir ? "DIR        " : "\xE5HOTO   JPG",
                                                dir ? 0x10 : 0x20, target, random() % 3000, !dir));
      }
    }
    entries.resize(16);
    v.writeDir({c}, entries, exfat ? 0xFFFFFFFF : 0x0FFFFFFF);
    v.setFat(c, 2 + random() % 60);
  }
}

TEST(HostileFat32, CorruptedVolumesGiveErrorsOrWellFormedItems) {
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    CraftedVolume v = test::fat::fat32Volume(64);
    seedDirectories(v, false, random);
    corrupt(v.image, v.fatAt, v.image.size(), 40, random);
    if (round % 4 == 0) test::fat::put32(v.boot(), 44, static_cast<std::uint32_t>(random()));
    if (round % 4 == 1) test::fat::put16(v.boot(), 14, random());  // reserved sectors
    if (round % 4 == 2) test::fat::put32(v.boot(), 32, static_cast<std::uint32_t>(random()));
    if (round % 4 == 3) test::fat::put32(v.boot(), 36, static_cast<std::uint32_t>(random()));
    MemoryDevice disk = v.device();
    const Result<fat32FS> fs = newFat32FS(disk, v.volume("FAT32"));
    if (!fs) continue;
    StandaloneScanState live;
    expectWellFormed(fs->scanDeleted(live.report));
  }
}

// The fixed root region, 12- and 16-bit chains, and the fields that size the root, the FAT and
// the volume. A boot sector whose fields no longer fit is refused; every other one is scanned.
TEST(HostileFixedRoot, CorruptedVolumesGiveErrorsOrWellFormedItems) {
  std::mt19937 random(13);
  int scanned = 0;
  for (int round = 0; round < 200; ++round) {
    const bool fat12 = round % 2 == 0;
    CraftedVolume v = test::fat::fixedRootVolume(fat12 ? 12 : 16, fat12 ? 3000 : 5000);
    seedDirectories(v, false, random);
    std::vector<test::fat::Entry> root;
    test::fat::append(root, test::fat::lfnSlots(u"root photo.jpg", true));
    root.push_back(test::fat::shortEntry("DIR        ", 0x10, 2 + random() % 60, 0));
    root.push_back(test::fat::shortEntry("\xE5OOT    JPG", 0x20, 2 + random() % 60, 2000, true));
    v.writeRoot(root);
    corrupt(v.image, v.fatAt, v.image.size(), 40, random);
    corrupt(v.image, v.rootAt, v.heapAt, 8, random);
    const int field = round / 2 % 5;
    if (field == 0) test::fat::put16(v.boot(), 17, random());  // root entries
    if (field == 1) test::fat::put16(v.boot(), 19, random());  // total sectors
    if (field == 2) test::fat::put16(v.boot(), 22, random());  // sectors per FAT
    if (field == 3) test::fat::put16(v.boot(), 14, random());  // reserved sectors
    MemoryDevice disk = v.device();
    const Result<fat32FS> fs = newFat32FS(disk, v.volume(fat12 ? "FAT12" : "FAT16"));
    if (!fs) continue;
    ++scanned;
    StandaloneScanState live;
    expectWellFormed(fs->scanDeleted(live.report));
  }
  EXPECT_GT(scanned, 40);  // a fifth of the rounds keep their boot sector whole
}

TEST(HostileExfat, CorruptedVolumesGiveErrorsOrWellFormedItems) {
  std::mt19937 random(11);
  for (int round = 0; round < 200; ++round) {
    CraftedVolume v = test::fat::exfatVolume(64);
    seedDirectories(v, true, random);
    corrupt(v.image, v.fatAt, v.image.size(), 40, random);
    if (round % 4 == 0) test::fat::put32(v.boot(), 96, static_cast<std::uint32_t>(random()));
    if (round % 4 == 1) test::fat::put32(v.boot(), 80, static_cast<std::uint32_t>(random()));
    if (round % 4 == 2) test::fat::put32(v.boot(), 88, static_cast<std::uint32_t>(random()));
    if (round % 4 == 3) test::fat::put32(v.boot(), 92, static_cast<std::uint32_t>(random()));
    MemoryDevice disk = v.device();
    const Result<exfatFS> fs = newExfatFS(disk, v.volume("exFAT"));
    ASSERT_TRUE(fs);
    StandaloneScanState live;
    expectWellFormed(fs->scanDeleted(live.report));
  }
}

}  // namespace
}  // namespace vantrel
