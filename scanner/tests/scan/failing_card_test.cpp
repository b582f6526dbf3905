// The scan job on real cards in trouble (troubled_device.h): a bad block costs at most the file
// or carve over it, which cannot be verified, never a verdict on bytes that were not read; a
// card that goes away ends the scan as a failure, whenever it goes, without reading on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/app.h"
#include "common/bytes.h"
#include "fixture_images.h"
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

  Outcome scan(const fs::path& image, bool deep, TroubledDevice::Trouble trouble) {
    const fs::path thumbs = work_ / std::to_string(n_++);
    fs::create_directories(thumbs);
    setRunDir(thumbs);
    Drive drive;
    drive.Model = image.filename().string();
    drive.DeviceID = image.string();
    drive.Size = fs::file_size(image);
    StandaloneScanState scan;
    scan.state = initialScanState(drive.Model);
    scanAndPublish(
        drive, scan.report, fastScanTuning(),
        [&](std::unique_ptr<Device> disk) {
          return std::make_unique<TroubledDevice>(std::move(disk), trouble);
        },
        deep);
    Outcome out;
    out.state = nlohmann::json::parse(scanStateJson(scan.report.snapshot()));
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
                              "formatted/formatted-fat32.img"};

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
  // Everything else in the same piece of the sweep is judged as on a healthy card.
  EXPECT_EQ(items, rest);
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
