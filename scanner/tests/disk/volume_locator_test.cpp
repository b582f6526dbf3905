// Locating the volumes: boot-sector recognition, MBR (with extended partitions) and GPT (512-
// and 4096-byte sectors), fixed offsets, the sector sweep in large reads, backup boot sectors
// leading to their volume's start, what confirms a volume, and the one failure text, on
// crafted disks.
#include "disk/volume_locator.h"

#include <gtest/gtest.h>

#include <bit>
#include <iostream>
#include <map>
#include <random>

#include "disk/fat_fixed_root_bpb.h"
#include "disk/volume_evidence.h"

namespace vantrel {
namespace {

using Sector = std::array<std::uint8_t, 512>;

void put16(std::span<std::uint8_t> b, std::size_t at, std::uint16_t v) {
  for (int i = 0; i < 2; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put64(std::span<std::uint8_t> b, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void putText(std::span<std::uint8_t> b, std::size_t at, std::string_view text) {
  std::copy(text.begin(), text.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}

Sector bootSector(std::string_view filesystem, std::uint16_t bytesPerSector = 512,
                  std::uint8_t sectorsPerCluster = 8) {
  Sector s{};
  if (filesystem == "exFAT") putText(s, 3, "EXFAT   ");
  if (filesystem == "NTFS") putText(s, 3, "NTFS    ");
  if (filesystem == "FAT32") putText(s, 82, "FAT32   ");
  if (filesystem == "FAT16") putText(s, 54, "FAT16   ");
  put16(s, 11, bytesPerSector);
  s[13] = sectorsPerCluster;
  s[510] = 0x55;
  s[511] = 0xAA;
  return s;
}

// A FAT12/FAT16 boot sector whose fields fit: 512-byte sectors, one reserved sector, two FATs
// of `fatSectors`, 512 root entries (32 sectors) and `totalSectors` in all.
Sector fixedRootSector(std::string_view typeText, std::uint32_t totalSectors,
                       std::uint16_t fatSectors, std::uint8_t sectorsPerCluster = 4) {
  Sector s = bootSector("", 512, sectorsPerCluster);
  putText(s, 54, typeText);
  put16(s, 14, 1);
  s[16] = 2;
  put16(s, 17, 512);
  if (totalSectors < 0x10000) {
    put16(s, 19, static_cast<std::uint16_t>(totalSectors));
  } else {
    put32(s, 32, totalSectors);
  }
  put16(s, 22, fatSectors);
  s[21] = 0xF8;  // media byte
  s[38] = 0x29;
  return s;
}
// 64 MiB in 2 KiB clusters: 32,695 clusters, FATs of 128 sectors.
Sector fat16Sector() { return fixedRootSector("FAT16   ", 131072, 128); }
// About 16 MiB in 4 KiB clusters: 4,067 clusters, FATs of 12 sectors.
Sector fat12Sector() { return fixedRootSector("FAT12   ", 32600, 12, 8); }

// A boot sector whose volume's structures writeVolume puts in place: FAT32 with 32 reserved
// sectors, two FATs of 8 sectors and its copy at sector 6; exFAT with its FAT at sector 24 and
// its root folder in cluster 2 at sector 32; NTFS of 100,000 sectors (its copy just past them),
// $MFT at cluster 4 and $MFTMirr at cluster 8.
Sector volumeSector(std::string_view filesystem, std::uint16_t bytesPerSector = 512) {
  Sector s = bootSector(filesystem, bytesPerSector);
  if (filesystem == "FAT32") {
    put16(s, 14, 32);
    s[16] = 2;
    s[21] = 0xF8;
    put32(s, 32, 200'000);
    put32(s, 36, 8);
    put32(s, 44, 2);
    put16(s, 50, 6);
  } else if (filesystem == "exFAT") {
    s[108] = static_cast<std::uint8_t>(std::countr_zero(bytesPerSector));
    s[109] = 3;
    put32(s, 80, 24);
    put32(s, 88, 32);
    put32(s, 92, 1000);
    put32(s, 96, 2);
  } else if (filesystem == "NTFS") {
    s[21] = 0xF8;
    put64(s, 40, 100'000);
    put64(s, 48, 4);
    put64(s, 56, 8);
    s[64] = 0xF6;  // 1024-byte records
  }
  return s;
}

// A disk of any claimed length whose bytes are zero except where written; reads are logged.
class SparseDevice final : public Device {
 public:
  explicit SparseDevice(std::uint64_t length) : length_(length) {}
  void write(std::uint64_t at, ByteView bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes_[at + i] = bytes[i];
  }
  // Reads touching [from, to) fail with an I/O error.
  void failBetween(std::uint64_t from, std::uint64_t to) { failures_.emplace_back(from, to); }
  std::map<std::int64_t, int> readsAt;   // aligned offset -> number of reads
  std::map<std::int64_t, int> probesAt;  // the same, of reads of one 4 KiB block at most

  PositionalRead readAt(std::span<std::uint8_t> buffer, std::int64_t offset) override {
    countRead(buffer.size());
    ++readsAt[offset];
    if (buffer.size() <= 4096) ++probesAt[offset];
    const auto start = static_cast<std::uint64_t>(offset);
    for (auto [from, to] : failures_) {
      if (start < to && start + buffer.size() > from) return {0, Error::message("I/O error")};
    }
    if (start >= length_) return {0, Error::endOfFile()};
    const std::size_t n = std::min<std::uint64_t>(buffer.size(), length_ - start);
    std::fill(buffer.begin(), buffer.end(), 0);
    for (auto it = bytes_.lower_bound(start); it != bytes_.end() && it->first < start + n; ++it) {
      buffer[it->first - start] = it->second;
    }
    if (n < buffer.size()) return {n, Error::endOfFile()};
    return {n, std::nullopt};
  }

 private:
  std::uint64_t length_;
  std::map<std::uint64_t, std::uint8_t> bytes_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> failures_;
};

// Writes `boot` at `at` and what it points to: the first entries of each FAT copy (the media
// byte, an end-of-chain mark), exFAT's FAT start and the bitmap entry of its root folder,
// NTFS's "FILE" records at $MFT and $MFTMirr. Without `withBoot` only what it points to.
void writeVolume(SparseDevice& disk, std::uint64_t at, const Sector& boot, bool withBoot = true) {
  if (withBoot) disk.write(at, boot);
  const std::uint64_t bps = le16(boot, 11);
  if (std::string_view(reinterpret_cast<const char*>(boot.data()) + 3, 8) == "EXFAT   ") {
    const std::uint64_t sector = std::uint64_t{1} << boot[108];
    const std::uint8_t fat[] = {0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    disk.write(at + le32(boot, 80) * sector, fat);
    const std::uint8_t bitmapEntry[] = {0x83, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,   0,
                                        0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x81};
    disk.write(at + (le32(boot, 88) + ((le32(boot, 96) - 2) << boot[109])) * sector, bitmapEntry);
  } else if (std::string_view(reinterpret_cast<const char*>(boot.data()) + 3, 8) == "NTFS    ") {
    const std::uint8_t file[] = {'F', 'I', 'L', 'E'};
    for (const std::uint64_t cluster : {le64(boot, 48), le64(boot, 56)}) {
      disk.write(at + cluster * boot[13] * bps, file);
    }
  } else if (const std::optional<fixedRootBpb> bpb = readFixedRootBpb(boot)) {
    const std::uint8_t fat12[] = {boot[21], 0xFF, 0xFF};
    const std::uint8_t fat16[] = {boot[21], 0xFF, 0xFF, 0xFF};
    for (std::uint64_t i = 0; i < bpb->fatCount; ++i) {
      const std::uint64_t fat = at + (bpb->reservedSectors + i * bpb->sectorsPerFat) * bps;
      if (bpb->fatBits == 12) disk.write(fat, fat12);
      if (bpb->fatBits == 16) disk.write(fat, fat16);
    }
  } else {
    const std::uint8_t fat32[] = {boot[21], 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F};
    for (std::uint64_t i = 0; i < boot[16]; ++i) {
      disk.write(at + (le16(boot, 14) + i * le32(boot, 36)) * bps, fat32);
    }
  }
}

Sector mbr(std::initializer_list<std::array<std::uint32_t, 3>> entries) {  // type, first, count
  Sector s{};
  std::size_t i = 0;
  for (const auto& [type, first, count] : entries) {
    const std::size_t at = 446 + 16 * i++;
    s[at + 4] = static_cast<std::uint8_t>(type);
    put32(s, at + 8, first);
    put32(s, at + 12, count);
  }
  s[510] = 0x55;
  s[511] = 0xAA;
  return s;
}

struct GptEntry {
  bool typed = true;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

// Writes a GPT for `sectorSize`: header at block 1, entry array at block 2.
void writeGpt(SparseDevice& disk, std::uint64_t sectorSize, const std::vector<GptEntry>& entries,
              std::uint32_t count = 128, std::uint32_t entrySize = 128) {
  Bytes header(sectorSize);
  putText(header, 0, "EFI PART");
  put64(header, 72, 2);
  put32(header, 80, count);
  put32(header, 84, entrySize);
  disk.write(sectorSize, header);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    Bytes e(entrySize);
    if (entries[i].typed) e[0] = 0xA2;  // any non-zero type identifier
    put64(e, 32, entries[i].first);
    put64(e, 40, entries[i].last);
    disk.write(2 * sectorSize + i * entrySize, e);
  }
}

// `sector` with the `width`-byte field at `at` set to `value`.
Sector with(Sector sector, std::size_t at, int width, std::uint32_t value) {
  if (width == 1) sector[at] = static_cast<std::uint8_t>(value);
  if (width == 2) put16(sector, at, static_cast<std::uint16_t>(value));
  return sector;
}

TEST(ClassifyBoot, RecognitionTable) {
  struct Case {
    const char* what;
    Sector sector;
    const char* expected;  // nullptr: not recognised
  };
  Sector noMarker = bootSector("FAT32");
  noMarker[511] = 0;
  Sector exfatOddGeometry = bootSector("exFAT", 0, 0);
  Sector both = bootSector("NTFS");
  putText(both, 82, "FAT32   ");
  Sector exfatAndFat32 = bootSector("exFAT");
  putText(exfatAndFat32, 82, "FAT32   ");
  const Case cases[] = {
      {"exFAT", bootSector("exFAT"), "exFAT"},
      {"exFAT from name and end marker alone", exfatOddGeometry, "exFAT"},
      {"NTFS 512", bootSector("NTFS", 512), "NTFS"},
      {"NTFS 1024", bootSector("NTFS", 1024), "NTFS"},
      {"NTFS 2048", bootSector("NTFS", 2048), "NTFS"},
      {"NTFS 4096", bootSector("NTFS", 4096), "NTFS"},
      {"NTFS 8192", bootSector("NTFS", 8192), nullptr},
      {"NTFS 256", bootSector("NTFS", 256), nullptr},
      {"NTFS 0 sectors per cluster", bootSector("NTFS", 512, 0), nullptr},
      {"FAT32", bootSector("FAT32"), "FAT32"},
      {"FAT32 0 bytes per sector", bootSector("FAT32", 0), nullptr},
      {"FAT32 0 sectors per cluster", bootSector("FAT32", 512, 0), nullptr},
      {"FAT32 without end marker", noMarker, nullptr},
      {"FAT16 type text alone", bootSector("FAT16"), nullptr},
      {"FAT16", fat16Sector(), "FAT16"},
      {"FAT12", fat12Sector(), "FAT12"},
      {"FAT16 fields, generic type text", fixedRootSector("FAT     ", 131072, 128), "FAT16"},
      // The cluster count decides, not the label.
      {"FAT12 fields labelled FAT16", fixedRootSector("FAT16   ", 32600, 12, 8), "FAT12"},
      // 1 + 2 * 32 + 32 sectors before the data, then one-sector clusters.
      {"4084 clusters", fixedRootSector("FAT16   ", 97 + 4084, 32, 1), "FAT12"},
      {"4085 clusters", fixedRootSector("FAT12   ", 97 + 4085, 32, 1), "FAT16"},
      {"65524 clusters", fixedRootSector("FAT16   ", 545 + 65524, 256, 1), "FAT16"},
      {"65525 clusters", fixedRootSector("FAT16   ", 545 + 65525, 256, 1), nullptr},
      {"FAT16 fields, 32-bit total", fixedRootSector("FAT16   ", 200000, 200, 8), "FAT16"},
      {"FAT16 fields, no type text", fixedRootSector("        ", 131072, 128), nullptr},
      {"FAT16 bytes per sector 256", with(fat16Sector(), 11, 2, 256), nullptr},
      {"FAT16 0 sectors per cluster", with(fat16Sector(), 13, 1, 0), nullptr},
      {"FAT16 0 reserved sectors", with(fat16Sector(), 14, 2, 0), nullptr},
      {"FAT16 0 FATs", with(fat16Sector(), 16, 1, 0), nullptr},
      {"FAT16 0 root entries", with(fat16Sector(), 17, 2, 0), nullptr},
      {"FAT16 0 sectors per FAT", with(fat16Sector(), 22, 2, 0), nullptr},
      {"FAT12 0 total sectors", with(fat12Sector(), 19, 2, 0), nullptr},
      {"FAT16 smaller than its FATs and root", with(fat16Sector(), 19, 2, 200), nullptr},
      {"FAT16 FATs too short for its clusters", with(fat16Sector(), 22, 2, 127), nullptr},
      {"FAT16 without end marker", with(fat16Sector(), 511, 1, 0), nullptr},
      {"NTFS before FAT32", both, "NTFS"},
      {"exFAT before FAT32", exfatAndFat32, "exFAT"},
      {"zeros", Sector{}, nullptr},
  };
  for (const Case& c : cases) {
    const auto found = classifyBoot(c.sector, 4096);
    if (!c.expected) {
      EXPECT_FALSE(found) << c.what;
      continue;
    }
    ASSERT_TRUE(found) << c.what;
    EXPECT_EQ(found->filesystem, c.expected) << c.what;
    EXPECT_EQ(found->base, 4096) << c.what;
    EXPECT_TRUE(std::equal(c.sector.begin(), c.sector.end(), found->boot.begin())) << c.what;
  }
}

TEST(ClassifyBoot, ShortSectorIsNotABootSector) {
  const Sector s = bootSector("exFAT");
  EXPECT_FALSE(classifyBoot(ByteView(s).first(511), 0));
  Bytes longer(4096);
  std::copy(s.begin(), s.end(), longer.begin());
  EXPECT_TRUE(classifyBoot(longer, 0));
}

TEST(ProbeBoot, ReadFailuresAreNotFound) {
  SparseDevice disk(1 << 20);
  disk.write(8192, bootSector("FAT32"));
  EXPECT_TRUE(probeBoot(disk, 8192));
  EXPECT_FALSE(probeBoot(disk, -512));
  EXPECT_FALSE(probeBoot(disk, 1 << 20));  // nothing there: zeros, not recognised

  MemoryDevice cut([] {
    Bytes b(8192 + 300);
    const Sector s = bootSector("FAT32");
    std::copy(s.begin(), s.begin() + 300, b.begin() + 8192);
    return b;
  }());
  EXPECT_FALSE(probeBoot(cut, 8192)) << "a boot sector cut by the device's end";

  disk.failBetween(8192, 8193);
  EXPECT_FALSE(probeBoot(disk, 8192));
}

TEST(FindFilesystemBoot, VolumeAtByteZeroIsFoundByTheFirstProbe) {
  SparseDevice disk(64 << 20);
  Sector s = volumeSector("FAT32");
  // Even with a partition table in the same sector the volume itself wins.
  const Sector table = mbr({{{0x0C, 2048, 100000}}});
  std::copy(table.begin() + 446, table.begin() + 510, s.begin() + 446);
  writeVolume(disk, 0, s);
  const Result<locatedVolume> found = findFilesystemBoot(disk, 64 << 20);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->base, 0);
  EXPECT_EQ(disk.readCount(), 2u);  // sector 0, then the first FAT confirms it
}

TEST(FindFilesystemBoot, MbrPartitionAtSector8192) {
  SparseDevice disk(64 << 20);
  disk.write(0, mbr({{{0x0C, 8192, 100000}}}));
  writeVolume(disk, 8192 * 512, volumeSector("FAT32"));
  const Result<locatedVolume> found = findFilesystemBoot(disk, 64 << 20);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->filesystem, "FAT32");
  EXPECT_EQ(found->base, 4'194'304);
  EXPECT_EQ(disk.readCount(), 3u);  // sector 0, the partition, its first FAT
}

TEST(FindFilesystemBoot, FixedRootVolumesInThePartitionTypesOfFat12AndFat16) {
  for (const std::uint8_t type : {0x01, 0x04, 0x06, 0x0E}) {
    SCOPED_TRACE(type);
    SparseDevice disk(80 << 20);
    disk.write(0, mbr({{{type, 2048, 131072}}}));
    writeVolume(disk, 2048 * 512, type == 0x01 ? fat12Sector() : fat16Sector());
    const Result<locatedVolume> found = findFilesystemBoot(disk, 80 << 20);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->filesystem, type == 0x01 ? "FAT12" : "FAT16");
    EXPECT_EQ(found->base, 2048 * 512);
    EXPECT_EQ(disk.readCount(), 3u);  // sector 0, the partition, its first FAT: no sweep
  }
}

TEST(FindFilesystemBoot, MbrEntriesSkippedWhenEmptyOrBeyondTheDisk) {
  const std::uint64_t length = 200'000'000;  // beyond the sweep's 128 MiB
  SparseDevice disk(length);
  const std::uint32_t sector = 300'000;  // 153,600,000 bytes: only the table leads there
  disk.write(0,
             mbr({{{0, 2048, 10}}, {{0x07, 0, 10}}, {{0x07, 2048, 0}}, {{0x07, 1'000'000, 10}}}));
  EXPECT_FALSE(findFilesystemBoot(disk, length));
  EXPECT_EQ(disk.readsAt.count(1'000'000 * 512 / 4096 * 4096), 0u) << "beyond the disk, never read";

  SparseDevice good(length);
  good.write(0, mbr({{{0, 2048, 10}}, {{0x07, 0, 10}}, {{0x07, 2048, 0}}, {{0x07, sector, 10}}}));
  writeVolume(good, std::uint64_t{sector} * 512, volumeSector("NTFS"));
  const Result<locatedVolume> found = findFilesystemBoot(good, length);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->base, std::int64_t{sector} * 512);
}

TEST(FindFilesystemBoot, CandidateMustEndWithinTheDisk) {
  const std::int64_t base = 300'000 * 512;
  for (const auto& [length, found] :
       {std::pair<std::uint64_t, bool>{base + 512, true}, {base + 511, false}}) {
    SparseDevice disk(length);
    disk.write(0, mbr({{{0x07, 300'000, 10}}}));
    disk.write(base, bootSector("exFAT"));
    const Result<locatedVolume> result = findFilesystemBoot(disk, length);
    EXPECT_EQ(result.has_value(), found) << length;
    if (result) {
      EXPECT_EQ(result->base, base);
    }
  }
}

TEST(FindFilesystemBoot, GptOn512ByteSectors) {
  const std::uint64_t length = 1ull << 30;
  SparseDevice disk(length);
  disk.write(0, mbr({{{0xEE, 1, 0xFFFFFFFF}}}));
  writeGpt(disk, 512, {{.first = 400'000, .last = 500'000}});
  disk.write(400'000ull * 512, bootSector("exFAT"));
  const Result<locatedVolume> found = findFilesystemBoot(disk, length);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->base, 400'000ll * 512);
  EXPECT_EQ(found->filesystem, "exFAT");
}

TEST(FindFilesystemBoot, GptOn4096ByteSectors) {
  const std::uint64_t length = 4ull << 30;
  SparseDevice disk(length);
  disk.write(0, mbr({{{0xEE, 1, 0xFFFFFFFF}}}));
  writeGpt(disk, 4096, {{.first = 6, .last = 100}, {.first = 100'000, .last = 200'000}});
  disk.write(100'000ull * 4096, bootSector("NTFS", 4096));
  EXPECT_EQ(gptPartitionStarts(disk, 512), std::vector<std::int64_t>{});
  EXPECT_EQ(gptPartitionStarts(disk, 4096),
            (std::vector<std::int64_t>{6 * 4096, 100'000ll * 4096}));
  const Result<locatedVolume> found = findFilesystemBoot(disk, length);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->base, 100'000ll * 4096);
  EXPECT_EQ(found->filesystem, "NTFS");
}

TEST(FindFilesystemBoot, PartitionInBothMbrAndGptIsProbedOnce) {
  const std::uint64_t length = 1ull << 30;
  SparseDevice disk(length);
  // The shared partition at sector 2048 holds no volume; the GPT's second one does.
  disk.write(0, mbr({{{0xEE, 1, 0xFFFFFFFF}}, {{0x07, 2048, 1000}}}));
  writeGpt(disk, 512, {{.first = 2048, .last = 3047}, {.first = 400'000, .last = 500'000}});
  writeVolume(disk, 400'000ull * 512, volumeSector("FAT32"));
  const Result<locatedVolume> found = findFilesystemBoot(disk, length);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->base, 400'000ll * 512);
  EXPECT_EQ(disk.probesAt[2048 * 512], 1) << "and the fixed offset 0x100000 is not probed again";
}

TEST(GptPartitionStarts, HeaderBoundsAndEntries) {
  struct Case {
    const char* what;
    std::uint32_t count;
    std::uint32_t entrySize;
    std::size_t expected;  // partitions found
  };
  const Case cases[] = {
      {"128 x 128", 128, 128, 3},
      {"4096 x 4096, exactly 16 MiB", 4096, 4096, 3},
      {"entry size 127", 128, 127, 0},
      {"entry size 4097", 4, 4097, 0},
      {"no entries", 0, 128, 0},
      {"4097 entries", 4097, 128, 0},
      {"1024 x 1024", 1024, 1024, 3},
  };
  for (const Case& c : cases) {
    SparseDevice disk(1ull << 30);
    writeGpt(disk, 512,
             {{.first = 0, .last = 10},                 // first block 0: ignored
              {.first = 100, .last = 99},               // last below first: ignored
              {.typed = false, .first = 5, .last = 9},  // empty type: ignored
              {.first = 2048, .last = 2048},
              {.first = 4096, .last = 9000},
              {.first = 1ull << 62, .last = ~0ull}},  // beyond any disk: no offset
             c.count, c.entrySize);
    const std::vector<std::int64_t> starts = gptPartitionStarts(disk, 512);
    EXPECT_EQ(starts.size(), std::min<std::size_t>(c.expected, 2)) << c.what;
    if (c.expected) {
      EXPECT_EQ(starts, (std::vector<std::int64_t>{2048 * 512, 4096 * 512})) << c.what;
    }
  }
}

TEST(GptPartitionStarts, EntryArrayIsReadInOneRequest) {
  SparseDevice disk(1ull << 30);
  writeGpt(disk, 512, {{.first = 2048, .last = 4096}});
  ASSERT_EQ(gptPartitionStarts(disk, 512).size(), 1u);
  EXPECT_EQ(disk.readCount(), 2u);  // the header, then all 16,384 bytes of entries
  EXPECT_EQ(disk.bytesRead(), 4096u + 20480u);
}

TEST(GptPartitionStarts, OnlySectorSizes512And4096AndASignature) {
  SparseDevice disk(1ull << 30);
  writeGpt(disk, 512, {{.first = 2048, .last = 4096}});
  EXPECT_TRUE(gptPartitionStarts(disk, 1024).empty());
  EXPECT_TRUE(gptPartitionStarts(disk, 4096).empty());
  SparseDevice blank(1ull << 30);
  EXPECT_TRUE(gptPartitionStarts(blank, 512).empty());
  disk.failBetween(1024, 1025);  // the entry array cannot be read
  EXPECT_TRUE(gptPartitionStarts(disk, 512).empty());
}

TEST(FindFilesystemBoot, FixedOffsetsInOrder) {
  for (const std::uint64_t offset :
       {0x7E00, 0x8000, 0x10000, 0x100000, 0x200000, 0x400000, 0x1000000, 0x2000000}) {
    SparseDevice disk(64 << 20);
    writeVolume(disk, offset, volumeSector("FAT32"));
    writeVolume(disk, 0x2000000 + 4096, volumeSector("NTFS"));  // a later one never reached
    const Result<locatedVolume> found = findFilesystemBoot(disk, 64 << 20);
    ASSERT_TRUE(found) << offset;
    EXPECT_EQ(found->base, static_cast<std::int64_t>(offset));
    // Sector 0, the disk's last sector, the fixed offsets up to this one and its FAT.
    EXPECT_LE(disk.readCount(), 11u) << "found without the sweep";
  }
}

TEST(FindFilesystemBoot, SweepFindsAVolumeAtAnyFiveHundredTwelveByteStep) {
  SparseDevice disk(64 << 20);
  disk.write(0, mbr({}));
  writeVolume(disk, 0x12345 * 512, volumeSector("exFAT"));
  const Result<locatedVolume> found = findFilesystemBoot(disk, 64 << 20);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->base, 0x12345 * 512);
}

TEST(FindFilesystemBoot, ReadErrorsAreAbsorbed) {
  SparseDevice disk(64 << 20);
  disk.write(0, mbr({{{0x0C, 2048, 1000}}}));
  disk.failBetween(2048 * 512, 2048 * 512 + 512);  // the partition cannot be read
  writeVolume(disk, 0x300000, volumeSector("FAT32"));
  const Result<locatedVolume> found = findFilesystemBoot(disk, 64 << 20);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->base, 0x300000);
}

TEST(FindFilesystemBoot, RandomBytesAreNoFilesystem) {
  std::mt19937 random(20240601);
  Bytes bytes(8 << 20);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  MemoryDevice disk(std::move(bytes));
  const Result<locatedVolume> found = findFilesystemBoot(disk, 8 << 20);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().text(),
            "未识别到 FAT32 / exFAT / NTFS 文件系统。可能是 "
            "APFS、ReFS、加密卷、损坏分区或设备分区表异常");
  EXPECT_FALSE(found.error().isEndOfFile());
}

TEST(FindFilesystemBoot, SweepCoversTheFirst128MiBOnly) {
  SparseDevice disk(1ull << 30);
  writeVolume(disk, 134'217'728, volumeSector("FAT32"));  // the first sector past the sweep
  const Result<locatedVolume> found = findFilesystemBoot(disk, 1ull << 30);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().text(), noFilesystemFound);
  EXPECT_EQ(disk.readsAt.count(134'217'728), 0u);
  // One read per 1 MiB piece, plus sector 0, the disk's last sector and the eight fixed
  // offsets.
  EXPECT_EQ(disk.readCount(), 1u + 1u + 8u + 128u);
}

TEST(FindFilesystemBoot, DiskShorterThanASectorIsNeverSwept) {
  MemoryDevice disk(Bytes(300, 0));
  const Result<locatedVolume> found = findFilesystemBoot(disk, 300);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().text(), noFilesystemFound);
  EXPECT_EQ(disk.readCount(), 2u);  // only the first probe and sector 0
}

// A volume whose main boot sector is zeroed, damaged or unreadable is found at its true start
// through its backup copy, and opened from the copy's bytes; a copy is never a volume's start.
TEST(FindVolumes, ABackupCopyLeadsToItsVolumesStart) {
  enum class Main { zeroed, damaged, unreadable };
  struct Case {
    const char* what;
    const char* filesystem;
    std::uint32_t partitionSector;  // 0: no partition table
    std::uint32_t partitionSectors;
    Main main;
  };
  const Case cases[] = {
      {"FAT32 at 2048, main zeroed", "FAT32", 2048, 200'000, Main::zeroed},
      {"FAT32 at 2048, main refuted by its FAT", "FAT32", 2048, 200'000, Main::damaged},
      {"FAT32 at 63, boot block unreadable", "FAT32", 63, 200'000, Main::unreadable},
      {"FAT32 without a table, main zeroed", "FAT32", 0, 0, Main::zeroed},
      {"exFAT at 2048, main zeroed", "exFAT", 2048, 200'000, Main::zeroed},
      {"exFAT at 2048, boot block unreadable", "exFAT", 2048, 200'000, Main::unreadable},
      {"exFAT at 63, boot block unreadable", "exFAT", 63, 200'000, Main::unreadable},
      {"exFAT without a table, main zeroed", "exFAT", 0, 0, Main::zeroed},
      {"NTFS at 2048, copy in the partition's last sector", "NTFS", 2048, 100'001, Main::zeroed},
      {"NTFS at 2048, copy before the partition's end", "NTFS", 2048, 120'000, Main::zeroed},
      {"NTFS at 2048, boot block unreadable", "NTFS", 2048, 120'000, Main::unreadable},
      {"NTFS without a table, main zeroed", "NTFS", 0, 0, Main::zeroed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint64_t length = 1ull << 30;
    SparseDevice disk(length);
    const std::uint64_t base = std::uint64_t{c.partitionSector} * 512;
    if (c.partitionSector) disk.write(0, mbr({{{0x0C, c.partitionSector, c.partitionSectors}}}));
    Sector main = volumeSector(c.filesystem);
    Sector copy = main;
    copy[100] = 0xC0;  // told apart from the main one
    writeVolume(disk, base, main, c.main != Main::zeroed);
    if (c.main == Main::damaged) {
      Sector refuted = main;
      put16(refuted, 14, 100);  // its FATs now start where no FAT is
      disk.write(base, refuted);
    }
    if (c.main == Main::unreadable) disk.failBetween(base, base + 512);
    const std::optional<std::int64_t> copyAt =
        offsetOfCopy(locatedVolume{c.filesystem, static_cast<std::int64_t>(base), main});
    ASSERT_TRUE(copyAt);
    disk.write(static_cast<std::uint64_t>(*copyAt), copy);

    const Result<diskVolumes> found = findVolumes(disk, length);
    ASSERT_TRUE(found) << found.error().text();
    ASSERT_EQ(found->volumes.size(), 1u);
    const locatedVolume& volume = found->volumes.front();
    EXPECT_EQ(volume.filesystem, c.filesystem);
    EXPECT_EQ(volume.base, static_cast<std::int64_t>(base));
    EXPECT_TRUE(std::ranges::equal(volume.boot, copy)) << "opened from the copy's bytes";
    EXPECT_EQ(found->missed, 0u);
    EXPECT_LE(disk.readCount(), 200u);
    std::cout << "[ reads    ] " << c.what << ": " << disk.readCount() << "\n";
  }
}

// A boot sector whose structures are not where it says (a stale one, a copy read as a start)
// is passed over for one they confirm; one whose structures cannot be read is still taken
// when nothing better is found.
TEST(FindVolumes, WhatTheBootSectorPointsToDecides) {
  {
    SparseDevice disk(64 << 20);
    disk.write(0x300000, volumeSector("FAT32"));  // no FAT behind it
    writeVolume(disk, 0x500000, volumeSector("exFAT"));
    const Result<locatedVolume> found = findFilesystemBoot(disk, 64 << 20);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->base, 0x500000);
  }
  {
    SparseDevice disk(64 << 20);
    writeVolume(disk, 0x300000, volumeSector("FAT32"));
    disk.failBetween(0x300000 + 32 * 512, 0x300000 + 48 * 512);  // both FATs unreadable
    const Result<locatedVolume> found = findFilesystemBoot(disk, 64 << 20);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->base, 0x300000);
  }
  {
    SparseDevice disk(64 << 20);  // the first FAT unreadable, the second confirms
    disk.write(0, mbr({{{0x0C, 2048, 100'000}}}));
    writeVolume(disk, 2048 * 512, volumeSector("FAT32"));
    disk.failBetween(2048 * 512 + 32 * 512, 2048 * 512 + 33 * 512);
    const Result<diskVolumes> found = findVolumes(disk, 64 << 20);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->volumes.front().base, 2048 * 512);
    EXPECT_LE(disk.readCount(), 6u) << "no sweep";
  }
  for (const char* filesystem : {"exFAT", "NTFS"}) {
    SCOPED_TRACE(filesystem);
    SparseDevice disk(64 << 20);  // partitioned, the volume's structures missing
    disk.write(0, mbr({{{0x07, 2048, 100'000}}}));
    disk.write(2048 * 512, volumeSector(filesystem));
    writeVolume(disk, 0x800000, volumeSector("FAT32"));
    const Result<diskVolumes> found = findVolumes(disk, 64 << 20);
    ASSERT_TRUE(found);
    ASSERT_EQ(found->volumes.size(), 1u);
    EXPECT_EQ(found->volumes.front().base, 0x800000) << "the one confirmed";
    EXPECT_EQ(found->missed, 0u) << "a volume off the table is taken for the partition's";
  }
}

// MBR entries, an extended partition's chain of logical ones and a GPT: every volume in table
// order; a partition of a volume's type that gives none is counted missed.
TEST(FindVolumes, EveryPartitionsVolumeInTableOrder) {
  const std::uint64_t length = 1ull << 30;
  SparseDevice disk(length);
  disk.write(0, mbr({{{0x0C, 2048, 100'000}},
                     {{0x0F, 300'000, 400'000}},
                     {{0x07, 800'000, 100'000}},
                     {{0x83, 900'000, 10'000}}}));  // a Linux partition: nothing expected
  // Extended boot records: logical partitions 2048 sectors past each record, the next record
  // counted from the extended partition's start; the last leads back to the first.
  for (const auto& [record, next] : {std::pair<std::uint32_t, std::uint32_t>{300'000, 100'000},
                                     {400'000, 200'000},
                                     {500'000, 0}}) {
    disk.write(record * 512ull,
               mbr({{{record == 400'000 ? 0x0Bu : 0x07u, 2048, 90'000}}, {{0x05, next, 100'000}}}));
  }
  writeVolume(disk, 2048 * 512, volumeSector("FAT32"));
  writeVolume(disk, 302'048 * 512ull, volumeSector("exFAT"));
  writeVolume(disk, 402'048 * 512ull, volumeSector("FAT32"));
  // 502,048 (type 0x07) and 800,000 hold nothing.
  writeVolume(disk, 800'000 * 512ull, volumeSector("NTFS"));
  disk.write(800'000 * 512ull, Sector{});

  const std::vector<partitionEntry> listed = listedPartitions(disk,
                                                              mbr({{{0x0C, 2048, 100'000}},
                                                                   {{0x0F, 300'000, 400'000}},
                                                                   {{0x07, 800'000, 100'000}},
                                                                   {{0x83, 900'000, 10'000}}}),
                                                              length);
  std::vector<std::int64_t> starts;
  for (const partitionEntry& p : listed) starts.push_back(p.start / 512);
  EXPECT_EQ(starts, (std::vector<std::int64_t>{2048, 302'048, 402'048, 502'048, 800'000, 900'000}));

  const Result<diskVolumes> found = findVolumes(disk, length);
  ASSERT_TRUE(found);
  std::vector<std::pair<std::string, std::int64_t>> volumes;
  for (const locatedVolume& v : found->volumes) volumes.emplace_back(v.filesystem, v.base / 512);
  EXPECT_EQ(volumes, (std::vector<std::pair<std::string, std::int64_t>>{
                         {"FAT32", 2048}, {"exFAT", 302'048}, {"FAT32", 402'048}}));
  EXPECT_EQ(found->missed, 2u) << "the empty logical 0x07 and the zeroed NTFS one";
}

TEST(ListedPartitions, AChainOfExtendedRecordsEndsWhereItLoops) {
  const std::uint64_t length = 1ull << 30;
  // The extended partition at sector 10,000; records at 10,000, 20,000 and 30,000, the next
  // one counted from the extended partition's start; the last leads back to `back`.
  for (const auto& [back, expected] :
       {std::pair<std::uint32_t, std::size_t>{30'000, 3}, {20'000, 3}, {10'000, 3}, {0, 3}}) {
    SCOPED_TRACE(back);
    SparseDevice disk(length);
    const Sector table = mbr({{{0x05, 10'000, 100'000}}});
    disk.write(10'000 * 512ull, mbr({{{0x0C, 63, 1000}}, {{0x05, 10'000, 1000}}}));
    disk.write(20'000 * 512ull, mbr({{{0x0C, 63, 1000}}, {{0x05, 20'000, 1000}}}));
    disk.write(30'000 * 512ull,
               mbr({{{0x0C, 63, 1000}}, {{0x05, back - 10'000 * (back > 0), 1000}}}));
    const std::vector<partitionEntry> listed = listedPartitions(disk, table, length);
    ASSERT_EQ(listed.size(), expected);
    EXPECT_EQ(listed.back().start, (30'000 + 63) * 512);
    EXPECT_EQ(disk.readCount(), 3u) << "each record read once";
  }
}

// Without a partition table a volume beyond the first 128 MiB is found only when the search
// may go on over the whole disk, and then in large reads.
TEST(FindVolumes, AVolumeBeyond128MiBIsFoundOverTheWholeDisk) {
  const std::uint64_t length = 512ull << 20;
  SparseDevice disk(length);
  writeVolume(disk, 300ull << 20, volumeSector("exFAT"));
  EXPECT_FALSE(findVolumes(disk, length));
  SparseDevice again(length);
  writeVolume(again, 300ull << 20, volumeSector("exFAT"));
  const Result<diskVolumes> found = findVolumes(again, length, true);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->volumes.front().base, 300ll << 20);
  EXPECT_LE(again.readCount(), 320u) << "1 MiB reads";
}

// The search with the start of a partition unreadable and the volume's copy near the end of
// the first 128 MiB: the sweep reads in 1 MiB pieces and searches a failed one down to its bad
// blocks, so it costs about a hundred and fifty reads instead of 262,000.
TEST(FindVolumes, AnUnreadableStartCostsFewReads) {
  for (const std::uint64_t bad : {4096ull, 1ull << 20}) {
    SCOPED_TRACE(bad);
    const std::uint64_t length = 1ull << 30;
    SparseDevice disk(length);
    disk.write(0, mbr({{{0x07, 2048, 300'000}}}));
    Sector ntfs = volumeSector("NTFS");
    put64(ntfs, 40, 250'000);  // the copy at 127 MiB, not in the partition's last sector
    writeVolume(disk, 2048 * 512, ntfs);
    disk.write((2048 + 250'000) * 512ull, ntfs);
    disk.failBetween(2048 * 512, 2048 * 512 + bad);
    const Result<diskVolumes> found = findVolumes(disk, length);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->volumes.front().base, 2048 * 512);
    EXPECT_LE(disk.readCount(), 2000u);
    std::cout << "[ reads    ] volume search, " << bad
              << " unreadable bytes at the start: " << disk.readCount() << " reads\n";
  }
}

}  // namespace
}  // namespace vantrel
