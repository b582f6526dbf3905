// The scan job on real cards in trouble (troubled_device.h): a bad block costs at most the file
// or carve over it, which cannot be verified, never a verdict on bytes that were not read; a
// card that goes away ends the scan as a failure, whenever it goes, without reading on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <iostream>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "common/app.h"
#include "common/bytes.h"
#include "fixture_images.h"
#include "image_scan.h"
#include "scan/read_log.h"
#include "scan/scan_state_report.h"
#include "scan/scan_steps.h"
#include "troubled_device.h"
#include "validate/item.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using test::TroubledDevice;

constexpr std::int64_t kBlock = 4096;

struct Outcome {
  nlohmann::json state;
  TroubledDevice::Seen seen;  // what reached the disk
};

class FailingCard : public ::testing::Test {
 protected:
  void TearDown() override {
    setRunDir({});
    fs::remove_all(work_);
  }

  // With `log`, the disk's reads are logged as the headless command's --stats logs them.
  Outcome scan(const fs::path& image, bool deep, TroubledDevice::Trouble trouble,
               const std::shared_ptr<ReadLog>& log = nullptr,
               const ScanTuning& tuning = fastScanTuning()) {
    Outcome out;
    out.state = test::scanStateThrough(
        image, work_ / std::to_string(n_++),
        [&](std::unique_ptr<Device> disk) -> std::unique_ptr<Device> {
          auto troubled = std::make_unique<TroubledDevice>(std::move(disk), trouble);
          if (log) return logReads(std::move(troubled), log);
          return troubled;
        },
        deep, tuning);
    out.seen = *trouble.seen;
    return out;
  }

  fs::path work_ = fs::temp_directory_path() / ("vantrel-failing-card-" + std::to_string(::getpid()));
  int n_ = 0;
};

std::map<std::string, nlohmann::json> byName(const nlohmann::json& state) {
  std::map<std::string, nlohmann::json> items;
  if (state["items"].is_null()) return items;
  for (nlohmann::json item : state["items"]) {
    if (item.contains("preview")) item["preview"] = "yes";  // names differ from scan to scan
    items[item["name"]] = item;
  }
  return items;
}

// Where FAT32 cluster `cluster` lies in a card image whose volume starts at `base`.
std::int64_t fatClusterOffset(const fs::path& image, std::int64_t base, std::uint64_t cluster) {
  std::ifstream in(image, std::ios::binary);
  in.seekg(base);
  std::array<std::uint8_t, 512> b{};
  in.read(reinterpret_cast<char*>(b.data()), b.size());
  const std::uint64_t bps = b[11] | b[12] << 8, spc = b[13], reserved = b[14] | b[15] << 8;
  const std::uint64_t fatSectors = b[36] | b[37] << 8 | b[38] << 16 | std::uint64_t(b[39]) << 24;
  return base + static_cast<std::int64_t>(bps * (reserved + b[16] * fatSectors) +
                                          (cluster - 2) * bps * spc);
}

const char* const kCards[] = {"fat32/fat32-mbr.img", "exfat/exfat-gpt.img", "ntfs/ntfs-mbr.img",
                              "formatted/formatted-fat32.img", "fat12-16/fat16-mbr.img"};

TEST_F(FailingCard, ABadBlockNeverMakesAVerdictFromBytesNotRead) {
  for (const char* card : kCards) {
    const fs::path image = test::fixtureDir() / card;
    const std::int64_t size = static_cast<std::int64_t>(fs::file_size(image));
    for (const bool deep : {false, true}) {
      // A formatted card holds nothing for the normal scan.
      if (!deep && std::string_view(card).starts_with("formatted/")) continue;
      const auto healthy = byName(scan(image, deep, {}).state);
      ASSERT_FALSE(healthy.empty()) << card;
      // Blocks spread over the card: boot area, FAT or MFT, directories, data.
      for (const std::int64_t at : {std::int64_t{1} << 20, (std::int64_t{1} << 20) + 16 * kBlock,
                                    (std::int64_t{1} << 20) + 512 * kBlock, size / 3}) {
        const std::int64_t block = at / kBlock * kBlock;
        SCOPED_TRACE(std::string(card) + (deep ? " deep" : " normal") + ", bad block at " +
                     std::to_string(block));
        const Outcome out = scan(image, deep, {.bad = {{block, block + kBlock}}});
        if (out.state.contains("error")) {
          // Only the volume's own boot sector may stop the scan, and never as a pulled card.
          EXPECT_EQ(block, std::int64_t{1} << 20);
          EXPECT_FALSE(out.state["error"].get<std::string>().starts_with(diskGonePrefix));
          continue;
        }
        EXPECT_EQ(out.state["phase"], phaseComplete);
        for (const auto& [name, item] : byName(out.state)) {
          SCOPED_TRACE(name);
          const auto was = healthy.find(name);
          ASSERT_NE(was, healthy.end()) << item.dump();
          if (item["status"] == statusCannotVerify && was->second["status"] != statusCannotVerify) {
            EXPECT_EQ(item["note"], test::ioErrorText);
          } else {
            EXPECT_EQ(item, was->second);
          }
        }
      }
    }
  }
}

TEST_F(FailingCard, ABadBlockInsideACarvedPictureCostsThatPictureAlone) {
  // The formatted card's root pictures are carved; one of them has a bad block inside.
  const fs::path image = test::fixtureDir() / "formatted/formatted-fat32.img";
  std::string carved;
  {
    std::ifstream manifest(image.string() + ".manifest");
    for (std::string line; std::getline(manifest, line);) {
      if (line.starts_with("intact\t") && line.find("未命名_") != std::string::npos &&
          line.ends_with(".jpg")) {
        carved = line.substr(line.rfind('\t') + 1);
        break;
      }
    }
  }
  ASSERT_FALSE(carved.empty());
  const std::uint64_t cluster = std::stoull(carved.substr(carved.find('_') + 1));
  const std::int64_t block = (fatClusterOffset(image, 1 << 20, cluster) + 2 * kBlock) / kBlock * kBlock;

  const auto healthy = byName(scan(image, true, {}).state);
  ASSERT_TRUE(healthy.contains(carved));
  ASSERT_GT(healthy.at(carved)["size"].get<std::int64_t>(), 3 * kBlock);
  const Outcome out = scan(image, true, {.bad = {{block, block + kBlock}}});
  EXPECT_EQ(out.state["phase"], phaseComplete);
  auto items = byName(out.state);
  ASSERT_TRUE(items.contains(carved));
  EXPECT_EQ(items.at(carved)["status"], statusCannotVerify);
  EXPECT_EQ(items.at(carved)["note"], test::ioErrorText);
  EXPECT_FALSE(items.at(carved).contains("preview"));
  items.erase(carved);
  auto rest = healthy;
  rest.erase(carved);
  // Everything else in the same piece of the sweep is judged as on a healthy card, and the
  // block, found by searching down a large failed read, is told as unreadable.
  EXPECT_EQ(items, rest);
  EXPECT_EQ(out.state.value("warning", ""), "8 个扇区无法读取，其中的数据可能无法检查。");
}

// A path under the fixtures from its UTF-8 spelling (Windows would read a narrow string in its
// ANSI code page).
fs::path fixture(std::string_view utf8) {
  return test::fixtureDir() / fs::path(std::u8string(utf8.begin(), utf8.end()));
}

Bytes fileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(FailingCard, ANormalScanCountsTheBadBlocksInTheFilesItReads) {
  // Deleted files with a bad block in the middle of their data, found on the card by the copy
  // of their bytes each fixture keeps. The scan reads such a file whole, in one request, or one
  // cluster at a time when plain: a failed read of more than one block is looked into.
  struct File {
    std::string copy;  // under the fixtures
    std::string name;  // as the scan lists it
  };
  const struct {
    const char* card;
    bool plain;  // one read per structure and cluster, as the headless --plain scans
    std::vector<File> files;
  } cases[] = {
      // (Copies named with "?" for a deleted entry's lost first letter cannot be opened on
      // Windows, so their files are not among these.)
      {"fat32/fat32-mbr.img", false,
       {{"fat32/fat32-mbr.img.data/假期照片 海边.jpg", "假期照片 海边.jpg"}}},
      {"fat32/fat32-mbr.img", true,
       {{"fat32/fat32-mbr.img.data/report.final.docx", "report.final.docx"}}},
      {"exfat/exfat-gpt.img", false,
       {{"exfat/exfat-gpt.img.data/假期照片 海边 2024 年夏天的一个很长的文件名.jpg",
         "假期照片 海边 2024 年夏天的一个很长的文件名.jpg"},
        {"exfat/exfat-gpt.img.data/IMG_1234.CR2", "IMG_1234.CR2"}}},
      // 4 KiB clusters read one at a time: the failed read is the bad block alone.
      {"exfat/exfat-gpt.img", true,
       {{"exfat/exfat-gpt.img.data/report.final.docx", "report.final.docx"}}},
      {"ntfs/ntfs-mbr.img", false,
       {{"ntfs/ntfs-mbr.data/66", "photo.jpg"}, {"ntfs/ntfs-mbr.data/68", "照片 2024.jpg"}}},
      {"ntfs/ntfs-mbr.img", true, {{"ntfs/ntfs-mbr.data/71", "notes.docx"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.card) + (c.plain ? " plain" : " fast"));
    const fs::path image = test::fixtureDir() / c.card;
    const Bytes disk = fileBytes(image);
    const ScanTuning tuning = c.plain ? ScanTuning{} : fastScanTuning();
    const auto healthyLog = std::make_shared<ReadLog>(true);
    const Outcome healthyScan = scan(image, false, {}, healthyLog, tuning);
    EXPECT_FALSE(healthyScan.state.contains("warning")) << healthyScan.state["warning"];
    const auto healthy = byName(healthyScan.state);

    TroubledDevice::Trouble trouble;
    std::set<std::int64_t> badBlocks;
    std::vector<std::pair<std::int64_t, std::int64_t>> fileBlocks;  // each file's, aligned
    for (const File& file : c.files) {
      const Bytes copy = fileBytes(fixture(file.copy));
      ASSERT_GE(copy.size(), 3u * kBlock) << file.copy;
      const auto found = std::search(disk.begin(), disk.end(),
                                     std::boyer_moore_horspool_searcher(copy.begin(), copy.end()));
      ASSERT_NE(found, disk.end()) << file.copy << " does not lie whole on the card";
      const std::int64_t at = found - disk.begin(), end = at + std::ssize(copy);
      const std::int64_t block = (at + end) / 2 / kBlock;
      trouble.bad.emplace_back(block * kBlock, (block + 1) * kBlock);
      badBlocks.insert(block);
      fileBlocks.emplace_back(at / kBlock * kBlock, (end + kBlock - 1) / kBlock * kBlock);
      ASSERT_TRUE(healthy.contains(file.name)) << file.name;
      ASSERT_NE(healthy.at(file.name)["status"], statusCannotVerify) << file.name;
    }

    const auto log = std::make_shared<ReadLog>(true);
    const Outcome out = scan(image, false, trouble, log, tuning);
    EXPECT_EQ(out.state["phase"], phaseComplete);
    // The items and notes are those of every scan over bad blocks: the files over them cannot
    // be verified, with the read error as note, and nothing else changes.
    auto expected = healthy;
    for (const File& file : c.files) {
      nlohmann::json& item = expected.at(file.name);
      item["status"] = statusCannotVerify;
      item["note"] = test::ioErrorText;
      item.erase("preview");
    }
    EXPECT_EQ(byName(out.state), expected);
    // The bad blocks, and nothing else, are counted unreadable, and the user is told.
    EXPECT_EQ(log->unreadableBlocks, badBlocks);
    EXPECT_EQ(out.state.value("warning", ""),
              std::to_string(8 * badBlocks.size()) + " 个扇区无法读取，其中的数据可能无法检查。");
    // What looking into each failed read cost: the reads inside it that followed it. The
    // failed read is the file's first read to touch its bad block (a read-ahead window over
    // the file may have touched it before).
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      const auto& [badFrom, badTo] = trouble.bad[i];
      const auto inside = [](std::pair<std::int64_t, std::size_t> read,
                             std::pair<std::int64_t, std::int64_t> span) {
        return read.first >= span.first &&
               read.first + static_cast<std::int64_t>(read.second) <= span.second;
      };
      const auto& ranges = log->ranges;
      const auto failed = std::ranges::find_if(ranges, [&](const auto& read) {
        return inside(read, fileBlocks[i]) && read.first < badTo &&
               read.first + static_cast<std::int64_t>(read.second) > badFrom;
      });
      ASSERT_NE(failed, ranges.end()) << c.files[i].name;
      const std::pair<std::int64_t, std::int64_t> failedSpan{
          failed->first, failed->first + static_cast<std::int64_t>(failed->second)};
      const auto extra = std::count_if(std::next(failed), ranges.end(),
                                       [&](const auto& read) { return inside(read, failedSpan); });
      std::cout << "[ measured ] " << c.card << (c.plain ? " plain, " : " fast, ")
                << c.files[i].name << ": a failed read of " << failed->second / kBlock << " blocks, " << extra
                << " reads to find its bad block\n";
      // The failed read is made once more, then looked into (a single block is not).
      if (failed->second > static_cast<std::size_t>(kBlock)) {
        EXPECT_GT(extra, 1) << c.files[i].name;
        EXPECT_LE(extra, 17) << c.files[i].name;
      } else {
        EXPECT_EQ(extra, 1) << c.files[i].name << ": a block that failed alone is read only once more";
      }
    }
  }
}

TEST_F(FailingCard, ACardThatGoesAwayEndsTheScanAsAFailureWheneverItGoes) {
  int normalScansCut = 0;
  for (const char* card : kCards) {
    const fs::path image = test::fixtureDir() / card;
    const std::uint64_t size = fs::file_size(image);
    for (const auto& [deep, asIoError] : {std::pair{true, false}, std::pair{true, true},
                                          std::pair{false, true}}) {
      // Gone during the walk, during the verdicts, and during the sweep. A normal scan (these
      // read well under 1 MiB) that meets I/O errors only in files' data still finds out that
      // the whole card went.
      const std::vector<std::uint64_t> points =
          deep ? std::vector<std::uint64_t>{1200 << 10, 5 << 20, size / 2}
               : std::vector<std::uint64_t>{128 << 10, 384 << 10, 640 << 10};
      for (const std::uint64_t after : points) {
        SCOPED_TRACE(std::string(card) + (deep ? " deep" : " normal") +
                     (asIoError ? " (I/O errors)" : " (no such device)") + ", gone after " +
                     std::to_string(after));
        const Outcome out = scan(image, deep, {.goneAfterBytes = after, .goneAsIoError = asIoError});
        // A normal scan may have read all it needs before the card goes.
        if (!deep && out.seen.readsAfterGone == 0) continue;
        normalScansCut += !deep;
        EXPECT_EQ(out.state["phase"], phaseFailed) << out.state.dump().substr(0, 400);
        EXPECT_EQ(out.state["running"], false);
        EXPECT_EQ(out.state["done"], true);
        ASSERT_TRUE(out.state.contains("error"));
        const std::string error = out.state["error"];
        EXPECT_TRUE(error.starts_with(diskGonePrefix)) << error;
        EXPECT_TRUE(error.ends_with(asIoError ? test::ioErrorText : test::goneText)) << error;
        // Once it is known to be gone, nothing more is asked of the disk: a few reads in flight
        // and, answered with I/O errors, the few it takes to find out.
        EXPECT_LE(out.seen.readsAfterGone, 32u);
      }
    }
  }
  EXPECT_GE(normalScansCut, 8);
}

}  // namespace
}  // namespace vantrel
