// The deep scan on cards made by the real tools: cards formatted again by mkfs.fat (FAT32 and
// FAT16), mkfs.exfat and mkntfs -Q and then written to, and a FAT32 card whose FATs and root were zeroed (their
// manifests say what must come back, see fixtures/images.d/formatted.sh); and on every fixture
// image, the normal scan's items are kept as they are, none reported twice.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/app.h"
#include "deep_manifest.h"
#include "fixture_images.h"
#include "fs/deep_sweep.h"
#include "scan/scan_state_report.h"
#include "validate/item.h"
#include "validate/video_check.h"
#include "scan/scan_steps.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// The device, noting the scan's phase and progress each time the scan reads.
class PhaseSampler final : public Device {
 public:
  struct Sample {
    std::string phase;
    std::int64_t progress;
  };
  PhaseSampler(std::unique_ptr<Device> inner, const ScanStateReport& watched,
               std::vector<Sample>& samples)
      : inner_(std::move(inner)), watched_(watched), samples_(samples) {}
  // The sweep reads ahead on a thread of its own: the state is read and noted in one hold of a
  // lock, so the samples keep the order in which the state was seen.
  PositionalRead readAt(std::span<std::uint8_t> buffer, std::int64_t offset) override {
    {
      std::lock_guard lock(mu_);
      samples_.push_back(
          watched_.read([](const ScanState& s) { return Sample{s.Phase, s.Progress}; }));
    }
    return inner_->readAt(buffer, offset);
  }

 private:
  std::unique_ptr<Device> inner_;
  const ScanStateReport& watched_;
  std::vector<Sample>& samples_;
  std::mutex mu_;
};

struct DeepResult {
  nlohmann::json state;
  std::vector<PhaseSampler::Sample> samples;
};

DeepResult scanImage(const fs::path& image, bool deep, const fs::path& thumbs,
                     const ScanTuning& tuning = fastScanTuning()) {
  fs::create_directories(thumbs);
  setRunDir(thumbs);
  Drive drive;
  drive.Model = image.filename().string();
  drive.DeviceID = image.string();
  drive.Size = fs::file_size(image);
  StandaloneScanState scan;
  scan.state = initialScanState(drive.Model);
  DeepResult result;
  scanAndPublish(
      drive, scan.report, tuning,
      [&](std::unique_ptr<Device> disk) {
        return std::make_unique<PhaseSampler>(std::move(disk), scan.report, result.samples);
      },
      deep);
  result.state = nlohmann::json::parse(scanStateJson(scan.report.snapshot()));
  return result;
}

// The expectation of a manifest line: intact, damaged, video or absent.
using Expected = test::ManifestLine;

std::vector<Expected> manifest(const fs::path& image) { return test::readManifest(image); }

std::vector<nlohmann::json> items(const nlohmann::json& state) {
  return state["items"].is_null() ? std::vector<nlohmann::json>{}
                                  : state["items"].get<std::vector<nlohmann::json>>();
}

class DeepScanFixtures : public ::testing::Test {
 protected:
  void TearDown() override {
    setRunDir({});
    fs::remove_all(work_);
  }
  fs::path thumbs() { return work_ / std::to_string(n_++); }

 private:
  fs::path work_ =
      fs::temp_directory_path() / ("vantrel-deep-fixtures-" + std::to_string(::getpid()));
  int n_ = 0;
};

TEST_F(DeepScanFixtures, FormattedCardsGiveBackTheirOldFilesWithNamesSizesAndVerdicts) {
  for (const char* name : {"formatted-fat32.img", "formatted-exfat.img", "formatted-ntfs.img",
                           "zeroed-fat32.img", "formatted-fat16.img"}) {
    SCOPED_TRACE(name);
    const fs::path image = test::fixtureDir() / "formatted" / name;
    const std::vector<Expected> expected = manifest(image);
    ASSERT_GE(expected.size(), 8u);

    // Without the sweep nothing of the old card is found.
    EXPECT_TRUE(scanImage(image, false, thumbs()).state["items"].is_null());

    const DeepResult deep = scanImage(image, true, thumbs());
    EXPECT_FALSE(deep.state.contains("error")) << deep.state.dump();
    const std::vector<nlohmann::json> found = items(deep.state);
    std::size_t reported = 0;
    for (const Expected& e : expected) {
      SCOPED_TRACE(e.name);
      const auto item = std::find_if(found.begin(), found.end(),
                                     [&](const nlohmann::json& i) { return i["name"] == e.name; });
      if (e.expect == "absent") {
        EXPECT_EQ(item, found.end());
        continue;
      }
      ++reported;
      ASSERT_NE(item, found.end());
      if (e.size != 0) {
        EXPECT_EQ((*item)["size"], e.size);
      }
      const std::string status = (*item)["status"];
      if (e.expect == "intact") {
        EXPECT_EQ(status, statusLikelyRecoverable) << (*item).dump();
      } else if (e.expect == "damaged") {
        EXPECT_EQ(status, statusSuspectedDamaged) << (*item).dump();
      } else {  // the clip: a file-type box, then noise, so no index
        EXPECT_EQ(status, statusSuspectedDamaged);
        EXPECT_EQ((*item)["note"], noteVideoNoIndex);
      }
    }
    EXPECT_EQ(found.size(), reported) << deep.state.dump();

    // The phase counts the megabytes swept; progress never goes back.
    const std::regex phase("深度扫描：已检查 ([0-9]+) / ([0-9]+) MB");
    bool sawSweep = false;
    std::int64_t last = 0;
    for (const PhaseSampler::Sample& s : deep.samples) {
      EXPECT_GE(s.progress, last) << s.phase;
      last = s.progress;
      std::smatch m;
      if (std::regex_match(s.phase, m, phase)) {
        sawSweep = true;
        EXPECT_LE(std::stoull(m[1]), std::stoull(m[2]));
        // Each card's volume is 64 MiB, its data area a little less.
        EXPECT_GE(std::stoull(m[2]), 60u);
        EXPECT_LE(std::stoull(m[2]), 64u);
      }
    }
    EXPECT_TRUE(sawSweep);
    EXPECT_EQ(deep.state["progress"], 100);
  }
}

// A FAT32 card of 2 KiB clusters formatted as exFAT with 128 KiB clusters: its old files start
// inside the new clusters, and every kind is found by content, whole, at its exact size.
TEST_F(DeepScanFixtures, ACardFormattedWithAnotherFilesystemGivesBackEveryWholeFileOfEveryKind) {
  const fs::path image = test::fixtureDir() / "reformatted" / "reformatted-exfat.img";
  const std::vector<Expected> expected = manifest(image);
  ASSERT_GE(expected.size(), 15u);
  const DeepResult deep = scanImage(image, true, thumbs());
  EXPECT_FALSE(deep.state.contains("error")) << deep.state.dump();
  const std::vector<nlohmann::json> found = items(deep.state);
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.name);
    const auto item = std::find_if(found.begin(), found.end(),
                                   [&](const nlohmann::json& i) { return i["name"] == e.name; });
    ASSERT_NE(item, found.end()) << deep.state.dump();
    EXPECT_EQ((*item)["size"], e.size);
    EXPECT_EQ((*item)["status"], statusLikelyRecoverable) << (*item).dump();
  }
  // One file, one item: nothing inside them (a clip's frames, a document's parts) on its own.
  EXPECT_EQ(found.size(), expected.size()) << deep.state.dump();
}

TEST_F(DeepScanFixtures, TheSweepMovesTheBarAfterAnNtfsWalkThatReportedItsRecords) {
  // Hundreds of records: the MFT walk reports its progress many times on the way. Judged on
  // the walking thread, the sweep's progress is in the state before its next read, so what the
  // reads see does not hang on how fast worker threads judge on a busy machine.
  const fs::path image = test::fixtureDir() / "sweep_core" / "ntfs-many.img";
  const DeepResult deep = scanImage(image, true, thumbs(), ScanTuning{});
  EXPECT_FALSE(deep.state.contains("error")) << deep.state.dump();
  std::int64_t low = 100, high = 0;
  for (const PhaseSampler::Sample& s : deep.samples) {
    if (!s.phase.starts_with("深度扫描")) continue;
    low = std::min(low, s.progress);
    high = std::max(high, s.progress);
  }
  // The walk keeps to the first part of the bar; the sweep, which reads the whole volume, the
  // rest. The samples are taken at reads, and the reads run ahead of the sweep's published
  // position by a piece and the carve being measured: on a slow machine the last read of this
  // 64 MiB card comes when the sweep has published about three quarters of its part (58).
  EXPECT_LE(low, 35);
  EXPECT_GE(high, 50);
}

TEST_F(DeepScanFixtures, TheNormalScansItemsStayAsTheyWereAndNothingComesTwice) {
  for (const char* name : {"fat32/fat32-mbr.img", "fat32/fat32-superfloppy.img",
                           "fat12-16/fat16-mbr.img", "fat12-16/fat12-superfloppy.img",
                           "exfat/exfat-mbr.img", "exfat/exfat-gpt.img", "ntfs/ntfs-mbr.img",
                           "ntfs/ntfs-gpt.img"}) {
    SCOPED_TRACE(name);
    const fs::path image = test::fixtureDir() / name;
    const std::vector<nlohmann::json> normal = items(scanImage(image, false, thumbs()).state);
    const std::vector<nlohmann::json> deep = items(scanImage(image, true, thumbs()).state);
    ASSERT_FALSE(normal.empty());
    std::map<std::pair<std::string, std::uint64_t>, int> seen;
    for (const nlohmann::json& item : deep) ++seen[{item["name"], item["size"]}];
    // Thumbnail names differ from scan to scan; whether there is one does not.
    auto withoutPreviewName = [](nlohmann::json item) {
      if (item.contains("preview")) item["preview"] = "yes";
      return item;
    };
    std::vector<nlohmann::json> deepItems;
    std::transform(deep.begin(), deep.end(), std::back_inserter(deepItems), withoutPreviewName);
    for (const nlohmann::json& item : normal) {
      SCOPED_TRACE(item.dump());
      const nlohmann::json same = withoutPreviewName(item);
      EXPECT_NE(std::find(deepItems.begin(), deepItems.end(), same), deepItems.end());
      EXPECT_EQ((seen[{item["name"], item["size"]}]), 1);
    }
  }
}

}  // namespace
}  // namespace vantrel
