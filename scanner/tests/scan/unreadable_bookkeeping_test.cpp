// Real cards whose own bookkeeping has bad blocks (troubled_device.h): a FAT block, the first
// MFT records or the allocation bitmap that a copy or the live files still give cost nothing;
// what truly cannot be read (folders, a FAT block in every copy, MFT records, the root folder)
// is said in the scan's warning, and a deep scan still sweeps without offering a live cluster.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/app.h"
#include "disk/device.h"
#include "disk/volume_locator.h"
#include "fixture_images.h"
#include "image_scan.h"
#include "fs/exfat_entry.h"
#include "fs/exfat_volume.h"
#include "fs/fat32_volume.h"
#include "fs/ntfs_volume.h"
#include "scan/scan_state_report.h"
#include "scan/scan_steps.h"
#include "troubled_device.h"
#include "validate/item.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using test::TroubledDevice;
using Ranges = std::vector<std::pair<std::int64_t, std::int64_t>>;

constexpr std::int64_t kBlock = 4096;

Ranges blockAt(std::int64_t offset) {
  const std::int64_t block = offset / kBlock * kBlock;
  return {{block, block + kBlock}};
}

// The card opened as the scan opens it, to find where its structures lie.
struct Card {
  explicit Card(const fs::path& image) {
    auto opened = openDeviceReadOnly(image.string());
    EXPECT_TRUE(opened);
    disk = std::move(*opened);
    auto located = findFilesystemBoot(*disk, fs::file_size(image));
    EXPECT_TRUE(located);
    volume = *located;
  }
  fat32FS fat() const { return *newFat32FS(*disk, volume); }
  exfatFS exfat() const { return *newExfatFS(*disk, volume); }
  ntfsFS ntfs() const { return *newNTFS(*disk, volume); }

  std::unique_ptr<Device> disk;
  locatedVolume volume;
};

// The first block of both FAT copies.
Ranges bothFatsFirstBlock(const Card& c) {
  const fat32FS f = c.fat();
  Ranges r = blockAt(f.fatStart);
  r.push_back(blockAt(f.fatCopyStart(1))[0]);
  return r;
}

// The first cluster of the live folder `shortName` (8.3, padded) in a FAT folder.
std::uint32_t fatFolder(const fat32FS& fat, std::uint32_t in, std::string_view shortName) {
  const Bytes dir = *fat.readDir(in);
  for (std::size_t at = 0; at + 32 <= dir.size(); at += 32) {
    const ByteView e = ByteView(dir).subspan(at, 32);
    if (e[11] != 0x0F && (e[11] & 0x10) &&
        std::string_view(reinterpret_cast<const char*>(e.data()), 11) == shortName) {
      return (static_cast<std::uint32_t>(le16(e, 20)) << 16) | le16(e, 26);
    }
  }
  ADD_FAILURE() << "no folder " << shortName;
  return 0;
}

// The first cluster named by the in-use entry of `type` (0x81 the allocation bitmap) or, for a
// stream extension, by the set whose name is `name`, in an exFAT folder.
std::uint32_t exfatEntry(const exfatFS& ex, std::uint32_t in, std::uint8_t type,
                         std::string_view name = {}) {
  const Bytes dir = *ex.readDir(in);
  for (std::size_t at = 0; at + 32 <= dir.size(); at += 32) {
    const ByteView e = ByteView(dir).subspan(at, 32);
    if (e[0] == type && type != 0x85) return le32(e, 20);
    if (e[0] != 0x85 || type != 0x85) continue;
    const std::size_t secondaries = e[1];
    if (at + 32 * (secondaries + 1) > dir.size()) break;
    const ByteView stream = ByteView(dir).subspan(at + 32, 32);
    std::vector<ByteView> names;
    for (std::size_t k = 2; k <= secondaries; ++k)
      names.push_back(ByteView(dir).subspan(at + 32 * k, 32));
    if (utf16Name(names, stream[3]) == name) return le32(stream, 20);
  }
  ADD_FAILURE() << "no entry " << int{type} << " " << name;
  return 0;
}

std::int64_t fatClusterAt(const fat32FS& fat, std::uint32_t cluster) {
  return fat.dataStart + static_cast<std::int64_t>((cluster - 2) * fat.clusterSize);
}

std::int64_t mftRecordAt(const ntfsFS& ntfs, std::uint64_t record) {
  return ntfs.base +
         static_cast<std::int64_t>(ntfs.mftLCN * ntfs.clusterSize + record * ntfs.recordSize);
}

std::map<std::string, nlohmann::json> byName(const nlohmann::json& state) {
  std::map<std::string, nlohmann::json> items;
  if (state["items"].is_null()) return items;
  for (nlohmann::json item : state["items"]) {
    if (item.contains("preview")) item["preview"] = "yes";  // names differ from scan to scan
    items[item["name"]] = item;
  }
  return items;
}

class UnreadableBookkeeping : public ::testing::Test {
 protected:
  void TearDown() override {
    setRunDir({});
    fs::remove_all(work_);
  }

  nlohmann::json scan(const fs::path& image, bool deep, const Ranges& bad) {
    return test::scanStateThrough(
        image, work_ / std::to_string(n_++),
        [&](std::unique_ptr<Device> disk) -> std::unique_ptr<Device> {
          return std::make_unique<TroubledDevice>(std::move(disk),
                                                  TroubledDevice::Trouble{.bad = bad});
        },
        deep);
  }

  fs::path work_ =
      fs::temp_directory_path() / ("vantrel-bookkeeping-" + std::to_string(::getpid()));
  int n_ = 0;
};

const std::string kFatClause = "FAT 表有";
const std::string kMftClause = "条 MFT 记录在 $MFT 和 $MFTMirr 中都无法读取";
const std::string kRebuiltClause = "分配位图无法读取，已根据现存文件重建空闲区域";
const std::string kRootClause = "根文件夹无法读取，未能按目录查找已删除文件";

TEST_F(UnreadableBookkeeping, CopiesAndLiveFilesStandInAndWhatIsLostIsSaid) {
  const struct {
    const char* what;
    const char* card;
    bool deep;
    std::function<Ranges(const Card&)> bad;
    std::vector<std::string> warned;     // clauses the warning holds
    std::vector<std::string> notWarned;  // clauses it must not hold
    // The healthy scan's items but these, or, when nothing, any of the healthy scan's items
    // (a chain cut where no copy helps loses what lay behind it).
    std::optional<std::vector<std::string>> lost = std::vector<std::string>{};
    std::vector<std::string> unverifiable = {};  // their data lies in the bad block
  } cases[] = {
      {"FAT32, first FAT's first block",
       "fat32/fat32-mbr.img",
       false,
       [](const Card& c) { return blockAt(c.fat().fatStart); },
       {},
       {kFatClause}},
      {"FAT32 deep, first FAT's first block",
       "fat32/fat32-mbr.img",
       true,
       [](const Card& c) { return blockAt(c.fat().fatStart); },
       {},
       {kFatClause}},
      {"FAT16, first FAT's first block",
       "fat12-16/fat16-mbr.img",
       false,
       [](const Card& c) { return blockAt(c.fat().fatStart); },
       {},
       {kFatClause}},
      {"FAT32, both FATs' first block",
       "fat32/fat32-mbr.img",
       false,
       bothFatsFirstBlock,
       {"FAT 表有 1 块在所有副本中都无法读取"},
       {},
       std::nullopt},
      {"FAT32 deep, both FATs' first block",
       "fat32/fat32-mbr.img",
       true,
       bothFatsFirstBlock,
       {"FAT 表有 1 块在所有副本中都无法读取"},
       {},
       std::nullopt},
      // 512-byte clusters: the block of TMP's first cluster holds 文档's and DCIM/深层目录/a's
      // too (its subfolder b is then never reached), and the start of a deleted root picture.
      {"FAT32, a block of three folders",
       "fat32/fat32-mbr.img",
       false,
       [](const Card& c) {
         const fat32FS f = c.fat();
         return blockAt(fatClusterAt(f, fatFolder(f, f.rootCluster, "TMP        ")));
       },
       {"3 个文件夹无法读取"},
       {},
       std::vector<std::string>{"合同 2024.pdf", "deep picture.png"},
       {"?MG_0001.JPG"}},
      {"exFAT, one folder",
       "exfat/exfat-gpt.img",
       false,
       [](const Card& c) {
         const exfatFS ex = c.exfat();
         const std::uint32_t dcim = exfatEntry(ex, ex.rootCluster, 0x85, "DCIM");
         return blockAt(*ex.clusterOffset(exfatEntry(ex, dcim, 0x85, "100CANON")));
       },
       {"1 个文件夹无法读取，其中的已删除文件可能未列出；8 个扇区无法读取"},
       {},
       std::vector<std::string>{"IMG_1234.CR2"}},
      {"NTFS, the first MFT records",
       "ntfs/ntfs-mbr.img",
       false,
       [](const Card& c) { return blockAt(mftRecordAt(c.ntfs(), 0)); },
       {},
       {kMftClause}},
      {"NTFS deep, the first MFT records",
       "ntfs/ntfs-mbr.img",
       true,
       [](const Card& c) { return blockAt(mftRecordAt(c.ntfs(), 0)); },
       {},
       {kMftClause}},
      {"NTFS, MFT records 64 to 67",
       "ntfs/ntfs-mbr.img",
       false,
       [](const Card& c) { return blockAt(mftRecordAt(c.ntfs(), 64)); },
       {"4 " + kMftClause},
       {},
       std::vector<std::string>{"photo.jpg"}},
      {"exFAT deep, the allocation bitmap",
       "formatted/formatted-exfat.img",
       true,
       [](const Card& c) {
         const exfatFS ex = c.exfat();
         return blockAt(*ex.clusterOffset(exfatEntry(ex, ex.rootCluster, 0x81)));
       },
       {kRebuiltClause},
       {}},
      {"NTFS deep, $Bitmap",
       "formatted/formatted-ntfs.img",
       true,
       [](const Card& c) {
         const ntfsFS n = c.ntfs();
         const Result<ntfsRecordInfoResult> bitmap = ntfsRecordInfo(*n.readRecord(6));
         return blockAt(n.base +
                        bitmap->data.runs.at(0).LCN * static_cast<std::int64_t>(n.clusterSize));
       },
       {kRebuiltClause},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path image = test::fixtureDir() / c.card;
    const nlohmann::json healthyState = scan(image, c.deep, {});
    EXPECT_FALSE(healthyState.contains("warning")) << healthyState["warning"];
    const auto healthy = byName(healthyState);
    ASSERT_FALSE(healthy.empty());
    if (c.deep && std::string_view(c.card).starts_with("formatted/")) {
      // The sweep has carves to lose if it were switched off.
      ASSERT_TRUE(std::ranges::any_of(
          healthy, [](const auto& i) { return i.first.starts_with("未命名_"); }));
    }

    const Ranges bad = c.bad(Card(image));
    const nlohmann::json out = scan(image, c.deep, bad);
    EXPECT_EQ(out["phase"], phaseComplete) << out.value("error", "");
    if (out["phase"] != phaseComplete) continue;
    const std::string warning = out.value("warning", "");
    for (const std::string& clause : c.warned)
      EXPECT_NE(warning.find(clause), std::string::npos) << warning;
    for (const std::string& clause : c.notWarned)
      EXPECT_EQ(warning.find(clause), std::string::npos) << warning;

    const auto items = byName(out);
    if (!c.lost) {
      EXPECT_LT(items.size(), healthy.size());
      for (const auto& [name, item] : items) {
        ASSERT_TRUE(healthy.contains(name)) << name;
        EXPECT_EQ(item, healthy.at(name));
      }
      continue;
    }
    auto expected = healthy;
    for (const std::string& name : *c.lost) EXPECT_EQ(expected.erase(name), 1u) << name;
    for (const std::string& name : c.unverifiable) {
      nlohmann::json& item = expected.at(name);
      item["status"] = statusCannotVerify;
      item["note"] = test::ioErrorText;
      item.erase("preview");
    }
    EXPECT_EQ(items, expected);
  }
}

TEST_F(UnreadableBookkeeping, AnUnreadableRootStopsTheFolderWalkButNotTheDeepSweep) {
  const struct {
    const char* what;
    const char* card;
    bool deep;
    std::function<Ranges(const Card&)> bad;
    bool carves;  // the sweep finds the deleted pictures by their content
  } cases[] = {
      {"FAT32 deep", "fat32/fat32-mbr.img", true,
       [](const Card& c) {
         const fat32FS f = c.fat();
         return blockAt(fatClusterAt(f, f.rootCluster));
       },
       true},
      // The exFAT bitmap is found through the root folder, and the live files whose clusters
      // could stand in for it too: nothing counts as free, and nothing is offered.
      {"exFAT deep", "exfat/exfat-gpt.img", true,
       [](const Card& c) { return blockAt(*c.exfat().clusterOffset(c.exfat().rootCluster)); },
       false},
      {"FAT32", "fat32/fat32-mbr.img", false,
       [](const Card& c) {
         const fat32FS f = c.fat();
         return blockAt(fatClusterAt(f, f.rootCluster));
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path image = test::fixtureDir() / c.card;
    const Card card(image);
    const auto healthy = byName(scan(image, c.deep, {}));
    const nlohmann::json out = scan(image, c.deep, c.bad(card));
    if (!c.deep) {
      // Without the sweep there is nothing to show: the scan fails as before.
      EXPECT_EQ(out["phase"], phaseFailed);
      EXPECT_TRUE(out.value("error", "").starts_with("FAT32 目录扫描失败：")) << out.dump();
      continue;
    }
    EXPECT_EQ(out["phase"], phaseComplete) << out.value("error", "");
    if (out["phase"] != phaseComplete) continue;
    EXPECT_NE(out.value("warning", "").find(kRootClause), std::string::npos) << out.dump();
    const auto items = byName(out);
    EXPECT_EQ(items.empty(), !c.carves);
    for (const auto& [name, item] : items) {
      // A carve starts in a cluster the FAT marks free (it names it); anything else is found
      // by name in the free clusters as on the healthy card.
      if (name.starts_with("未命名_")) {
        const auto cluster =
            static_cast<std::uint32_t>(std::stoul(name.substr(std::string("未命名_").size())));
        EXPECT_EQ(card.fat().nextCluster(cluster), 0u) << name;
      } else {
        ASSERT_TRUE(healthy.contains(name)) << name;
        EXPECT_EQ(item, healthy.at(name));
      }
    }
  }
}

}  // namespace
}  // namespace vantrel
