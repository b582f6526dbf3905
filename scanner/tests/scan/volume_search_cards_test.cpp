// The volume search on real cards (the fixture images, copied and patched here): a card whose
// main boot sector is zeroed or unreadable gives what the healthy card gives, found through the
// backup copy at the volume's true start, or, with the copy lost too, through its FATs; a disk of several volumes (MBR, an extended partition
// with logical ones) is scanned volume by volume into one list under one file-system line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/app.h"
#include "common/bytes.h"
#include "disk/volume_locator.h"
#include "fixture_images.h"
#include "image_scan.h"
#include "scan/scan_state_report.h"
#include "scan/scan_steps.h"
#include "troubled_device.h"
#include "validate/item.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using test::TroubledDevice;

constexpr std::int64_t kSector = 512;

fs::path fixture(const std::string& relative) {
  return test::fixtureDir() / relative;
}

class VolumeSearchCards : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(work_); }
  void TearDown() override {
    setRunDir({});
    fs::remove_all(work_);
  }

  // The published state of a scan of `image` through a disk in `trouble`.
  nlohmann::json scan(const fs::path& image, bool deep = false,
                      const TroubledDevice::Trouble& trouble = {}) {
    return test::scanStateThrough(
        image, work_ / ("thumbs-" + std::to_string(n_++)),
        [&](std::unique_ptr<Device> disk) -> std::unique_ptr<Device> {
          return std::make_unique<TroubledDevice>(std::move(disk), trouble);
        },
        deep);
  }

  // A copy of `image` to patch.
  fs::path copyOf(const std::string& image) {
    const fs::path copy = work_ / ("card-" + std::to_string(n_++) + ".img");
    fs::copy_file(fixture(image), copy);
    return copy;
  }

  fs::path work_ =
      fs::temp_directory_path() / ("vantrel-volume-search-" + std::to_string(::getpid()));
  int n_ = 0;
};

// Items as comparable lines: name, size, status, note and whether a thumbnail came, in list
// order (the list is sorted).
std::vector<std::string> itemLines(const nlohmann::json& state, bool withPreview = true) {
  std::vector<std::string> lines;
  if (state["items"].is_null()) return lines;
  for (const nlohmann::json& item : state["items"]) {
    std::string line = item["name"].get<std::string>() + " | " + item["size"].dump() + " | " +
                       item["status"].get<std::string>() + " | " + item["note"].get<std::string>();
    if (withPreview) line += item.contains("preview") ? " | thumbnail" : "";
    lines.push_back(std::move(line));
  }
  return lines;
}

// The names of the files a manifest lists as live (the last column's last part).
std::vector<std::string> liveNames(const fs::path& manifest) {
  std::vector<std::string> names;
  std::ifstream in(manifest);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("live\t")) continue;
    const std::string last = line.substr(line.rfind('\t') + 1);
    names.push_back(last.substr(last.rfind('/') + 1));
  }
  return names;
}

// Writes `bytes` at `at` of the file `path`, which keeps its length.
void patch(const fs::path& path, std::int64_t at, ByteView bytes) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(at);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::ssize(bytes));
}

// Copies `sectors` sectors from sector `from` of `image` to sector `to` of `out`, leaving
// all-zero stretches unwritten (the file stays sparse).
void copySectors(const fs::path& image, std::int64_t from, std::int64_t sectors,
                 const fs::path& out, std::int64_t to) {
  std::ifstream in(image, std::ios::binary);
  std::fstream o(out, std::ios::binary | std::ios::in | std::ios::out);
  in.seekg(from * kSector);
  Bytes chunk(1 << 16);
  for (std::int64_t done = 0; done < sectors * kSector;) {
    const auto n = static_cast<std::streamsize>(
        std::min<std::int64_t>(std::ssize(chunk), sectors * kSector - done));
    in.read(reinterpret_cast<char*>(chunk.data()), n);
    if (std::any_of(chunk.begin(), chunk.begin() + n, [](std::uint8_t b) { return b != 0; })) {
      o.seekp(to * kSector + done);
      o.write(reinterpret_cast<const char*>(chunk.data()), n);
    }
    done += n;
  }
}

// A partition table sector (MBR or extended boot record): entries of type, first sector, count.
Bytes tableSector(std::initializer_list<std::array<std::uint32_t, 3>> entries) {
  Bytes s(kSector, 0);
  std::size_t i = 0;
  for (const auto& [type, first, count] : entries) {
    const std::size_t at = 446 + 16 * i++;
    s[at + 4] = static_cast<std::uint8_t>(type);
    for (int b = 0; b < 4; ++b) {
      s[at + 8 + b] = static_cast<std::uint8_t>(first >> (8 * b));
      s[at + 12 + b] = static_cast<std::uint8_t>(count >> (8 * b));
    }
  }
  s[510] = 0x55;
  s[511] = 0xAA;
  return s;
}

// A new sparse disk of `sectors` sectors.
fs::path newDisk(const fs::path& path, std::int64_t sectors) {
  std::ofstream(path, std::ios::binary).close();
  fs::resize_file(path, static_cast<std::uint64_t>(sectors * kSector));
  return path;
}

// The fixtures' volumes: each image's partition at sector 2048.
struct FixtureVolume {
  const char* image;
  std::int64_t sectors;
};
constexpr FixtureVolume kFat32{"fat32/fat32-mbr.img", 81'920};
constexpr FixtureVolume kExfat{"exfat/exfat-mbr.img", 81'920};
constexpr FixtureVolume kNtfs{"ntfs/ntfs-mbr.img", 79'872};
constexpr FixtureVolume kDemo{"demo/demo-sd.img", 194'560};

TEST_F(VolumeSearchCards, AMainBootSectorZeroedOrUnreadableGivesWhatTheHealthyCardGives) {
  const Bytes zeros(kSector, 0);
  struct Case {
    const char* what;
    const char* healthy;  // the image whose scan is expected
    const char* manifest;
    std::function<fs::path()> card;
    std::int64_t unreadableFrom = -1;  // the main boot sector's byte range, when unreadable
  };
  const Case cases[] = {
      {"FAT32, main boot sector zeroed", "fat32/fat32-mbr.img", "fat32/fat32-mbr.img.manifest",
       [&] {
         const fs::path card = copyOf("fat32/fat32-mbr.img");
         patch(card, 2048 * kSector, zeros);
         return card;
       }},
      {"FAT32 without a partition table, main boot sector zeroed", "fat32/fat32-superfloppy.img",
       "fat32/fat32-superfloppy.img.manifest",
       [&] {
         const fs::path card = copyOf("fat32/fat32-superfloppy.img");
         patch(card, 0, zeros);
         return card;
       }},
      {"FAT32 at sector 63, boot block unreadable", "fat32/fat32-mbr.img",
       "fat32/fat32-mbr.img.manifest",
       [&] {
         const fs::path card =
             newDisk(work_ / ("card-" + std::to_string(n_++) + ".img"), 63 + kFat32.sectors);
         patch(card, 0, tableSector({{{0x0C, 63, static_cast<std::uint32_t>(kFat32.sectors)}}}));
         copySectors(fixture(kFat32.image), 2048, kFat32.sectors, card, 63);
         return card;
       },
       63 * kSector},
      // At sector 2048 the boot sector and its copy at sector 6 share the first 4 KiB block:
      // the layout is read back from the FATs and the root's folders.
      {"FAT32, its first block unreadable with both boot sectors", "fat32/fat32-mbr.img",
       "fat32/fat32-mbr.img.manifest", [&] { return copyOf("fat32/fat32-mbr.img"); },
       2048 * kSector},
      {"the demo card (clusters of two sectors), its first block unreadable", "demo/demo-sd.img",
       "demo/demo-sd.img.manifest", [&] { return copyOf("demo/demo-sd.img"); }, 2048 * kSector},
      {"FAT32 without a partition table, its first block unreadable",
       "fat32/fat32-superfloppy.img", "fat32/fat32-superfloppy.img.manifest",
       [&] { return copyOf("fat32/fat32-superfloppy.img"); }, 0},
      {"exFAT, main boot sector zeroed", "exfat/exfat-mbr.img", "exfat/exfat-mbr.img.manifest",
       [&] {
         const fs::path card = copyOf("exfat/exfat-mbr.img");
         patch(card, 2048 * kSector, zeros);
         return card;
       }},
      {"exFAT, boot block unreadable", "exfat/exfat-mbr.img", "exfat/exfat-mbr.img.manifest",
       [&] { return copyOf("exfat/exfat-mbr.img"); }, 2048 * kSector},
      {"NTFS, main boot sector zeroed", "ntfs/ntfs-mbr.img", "ntfs/ntfs-mbr.manifest",
       [&] {
         const fs::path card = copyOf("ntfs/ntfs-mbr.img");
         patch(card, 2048 * kSector, zeros);
         return card;
       }},
      {"NTFS, boot block unreadable", "ntfs/ntfs-mbr.img", "ntfs/ntfs-mbr.manifest",
       [&] { return copyOf("ntfs/ntfs-mbr.img"); }, 2048 * kSector},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const nlohmann::json healthy = scan(fixture(c.healthy));
    ASSERT_FALSE(itemLines(healthy).empty());
    const fs::path card = c.card();
    TroubledDevice::Trouble trouble;
    if (c.unreadableFrom >= 0)
      trouble.bad.emplace_back(c.unreadableFrom, c.unreadableFrom + kSector);

    const nlohmann::json state = scan(card, false, trouble);
    EXPECT_EQ(state["phase"], phaseComplete) << state.dump();
    EXPECT_EQ(state["filesystem"], healthy["filesystem"]);
    EXPECT_EQ(itemLines(state), itemLines(healthy));
    for (const std::string& live : liveNames(fixture(c.manifest))) {
      for (const std::string& line : itemLines(state)) {
        EXPECT_FALSE(line.starts_with(live + " | ")) << "a live file offered: " << line;
      }
    }
    // The unreadable boot block is told; nothing else is missing.
    EXPECT_EQ(state.value("warning", ""),
              c.unreadableFrom < 0 ? "" : "8 个扇区无法读取，其中的数据可能无法检查。");

    // What the search alone cost.
    auto disk = openDeviceReadOnly(card.string());
    ASSERT_TRUE(disk);
    TroubledDevice troubled(std::move(*disk), trouble);
    ASSERT_TRUE(findVolumes(troubled, fs::file_size(card)));
    EXPECT_LE(troubled.readCount(), 2000u);
    std::cout << "[ reads    ] volume search, " << c.what << ": " << troubled.readCount() << "\n";
  }
}

// Two primary partitions and an extended one with two logical ones, the last of them of a
// FAT32 type but zeroed.
fs::path severalVolumes(const fs::path& path, const FixtureVolume& first,
                        const FixtureVolume& second, const FixtureVolume& logical) {
  const std::int64_t p1 = 2048, p2 = p1 + first.sectors, extended = p2 + second.sectors;
  const std::int64_t logical1 = extended + 2048, record2 = logical1 + logical.sectors;
  const std::int64_t end = record2 + 2048 + 8192;
  newDisk(path, end);
  auto u32 = [](std::int64_t v) { return static_cast<std::uint32_t>(v); };
  patch(path, 0,
        tableSector({{{0x0C, u32(p1), u32(first.sectors)}},
                     {{0x07, u32(p2), u32(second.sectors)}},
                     {{0x0F, u32(extended), u32(end - extended)}}}));
  patch(path, extended * kSector,
        tableSector({{{0x07, 2048, u32(logical.sectors)}},
                     {{0x05, u32(record2 - extended), u32(end - record2)}}}));
  patch(path, record2 * kSector, tableSector({{{0x0B, 2048, 8192}}}));
  copySectors(fixture(first.image), 2048, first.sectors, path, p1);
  copySectors(fixture(second.image), 2048, second.sectors, path, p2);
  copySectors(fixture(logical.image), 2048, logical.sectors, path, logical1);
  return path;
}

TEST_F(VolumeSearchCards, EveryVolumeOfTheDiskIsScannedIntoOneList) {
  for (const bool deep : {false, true}) {
    SCOPED_TRACE(deep ? "deep" : "normal");
    const fs::path disk = severalVolumes(work_ / "several.img", kFat32, kNtfs, kExfat);
    std::vector<std::string> expected;
    for (const FixtureVolume& v : {kFat32, kNtfs, kExfat}) {
      const std::vector<std::string> lines = itemLines(scan(fixture(v.image), deep));
      ASSERT_FALSE(lines.empty()) << v.image;
      expected.insert(expected.end(), lines.begin(), lines.end());
    }
    std::ranges::sort(expected);

    const nlohmann::json state = scan(disk, deep);
    EXPECT_EQ(state["phase"], phaseComplete) << state.dump();
    EXPECT_EQ(state["filesystem"], "FAT32 + NTFS + exFAT");
    std::vector<std::string> lines = itemLines(state);
    EXPECT_EQ(state["found"], lines.size());
    std::ranges::sort(lines);
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(state.value("warning", ""), "1 个卷无法读取，其中的文件未检查。")
        << "the zeroed logical partition of a FAT32 type";
    fs::remove(disk);
  }
}

TEST_F(VolumeSearchCards, TheThumbnailLimitIsSharedByTheVolumes) {
  const fs::path disk = severalVolumes(work_ / "several.img", kDemo, kNtfs, kExfat);
  const nlohmann::json demo = scan(fixture(kDemo.image));
  ASSERT_EQ(demo["previewable"], maxPreviewsPerScan) << "the demo card reaches the limit alone";
  std::vector<std::string> expected;
  for (const FixtureVolume& v : {kDemo, kNtfs, kExfat}) {
    const std::vector<std::string> lines = itemLines(scan(fixture(v.image)), false);
    expected.insert(expected.end(), lines.begin(), lines.end());
  }
  std::ranges::sort(expected);
  const nlohmann::json state = scan(disk);
  EXPECT_EQ(state["filesystem"], "FAT32 + NTFS + exFAT");
  EXPECT_EQ(state["previewable"], maxPreviewsPerScan);
  std::vector<std::string> lines = itemLines(state, false);
  std::ranges::sort(lines);
  EXPECT_EQ(lines, expected);
  std::size_t thumbnails = 0;
  for (const nlohmann::json& item : state["items"]) thumbnails += item.contains("preview");
  EXPECT_EQ(thumbnails, std::size_t{maxPreviewsPerScan});
}

// An NTFS boot sector whose $MFT and $MFTMirr clusters begin with "FILE" (so the search takes
// it) but hold no valid record (so it cannot be opened).
Bytes unopenableNtfs() {
  Bytes s(kSector, 0);
  const std::string_view oem = "NTFS    ";
  std::copy(oem.begin(), oem.end(), s.begin() + 3);
  s[12] = 0x02;  // 512 bytes per sector
  s[13] = 8;
  s[21] = 0xF8;
  s[40] = 0x40;  // 8,000 sectors
  s[41] = 0x1F;
  s[48] = 4;  // $MFT cluster
  s[56] = 8;  // $MFTMirr cluster
  s[64] = 0xF6;
  s[510] = 0x55;
  s[511] = 0xAA;
  return s;
}

TEST_F(VolumeSearchCards, AVolumeThatCannotBeOpenedIsToldWhileTheOthersAreScanned) {
  const std::int64_t ntfsAt = 2048 + kFat32.sectors;
  const fs::path disk = newDisk(work_ / "two.img", ntfsAt + 8192);
  patch(disk, 0,
        tableSector({{{0x0C, 2048, static_cast<std::uint32_t>(kFat32.sectors)}},
                     {{0x07, static_cast<std::uint32_t>(ntfsAt), 8192}}}));
  copySectors(fixture(kFat32.image), 2048, kFat32.sectors, disk, 2048);
  patch(disk, ntfsAt * kSector, unopenableNtfs());
  const Bytes file = {'F', 'I', 'L', 'E'};
  patch(disk, (ntfsAt + 4 * 8) * kSector, file);
  patch(disk, (ntfsAt + 8 * 8) * kSector, file);

  const nlohmann::json state = scan(disk);
  EXPECT_EQ(state["phase"], phaseComplete) << state.dump();
  EXPECT_EQ(state["filesystem"], "FAT32 + NTFS");
  EXPECT_EQ(itemLines(state), itemLines(scan(fixture(kFat32.image))));
  EXPECT_EQ(state.value("warning", ""), "1 个卷无法读取，其中的文件未检查。");

  // Alone, the volume that cannot be opened fails the scan as it always did.
  const fs::path alone = newDisk(work_ / "alone.img", 2048 + 8192);
  patch(alone, 0, tableSector({{{0x07, 2048, 8192}}}));
  patch(alone, 2048 * kSector, unopenableNtfs());
  patch(alone, (2048 + 4 * 8) * kSector, file);
  patch(alone, (2048 + 8 * 8) * kSector, file);
  const nlohmann::json failed = scan(alone);
  EXPECT_EQ(failed["phase"], phaseFailed);
  EXPECT_EQ(failed["filesystem"], "NTFS");
  EXPECT_TRUE(failed["error"].get<std::string>().starts_with("NTFS 参数解析失败："))
      << failed.dump();
  EXPECT_FALSE(failed.contains("warning"));
}

}  // namespace
}  // namespace vantrel
