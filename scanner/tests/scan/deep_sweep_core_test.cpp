// The deep sweep's rules on cards made by the real tools (fixtures/images.d/sweep_core.sh), one
// row per card: what it must report and must not (the card's manifest), nothing twice, a
// thumbnail stored only for what is reported, bytes read bounded by the card's size however
// many entries name the same data, and progress that moves with the sweep.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "common/app.h"
#include "fixture_images.h"
#include "scan/scan_state_report.h"
#include "scan/scan_steps.h"
#include "validate/item.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// The device, counting the bytes asked for and noting the scan's phase and progress at each read.
class WatchedDevice final : public Device {
 public:
  struct Sample {
    std::string phase;
    std::int64_t progress;
  };
  // The report, the sample list and the byte count are held by reference and belong to the caller,
  // so they must outlive the device.
  WatchedDevice(std::unique_ptr<Device> inner, const ScanStateReport& watched,
                std::vector<Sample>& samples, std::uint64_t& bytes)
      : inner_(std::move(inner)), watched_(watched), samples_(samples), bytes_(bytes) {}
  PositionalRead readAt(std::span<std::uint8_t> buffer, std::int64_t offset) override {
    {
      // Reads can come from more than one thread. Reading the state and appending it under one
      // lock keeps the samples in the order the state was seen, which the progress checks rely on.
      // The read itself runs after the lock is released, so reads do not hold each other up.
      std::lock_guard lock(mu_);
      samples_.push_back(
          watched_.read([](const ScanState& s) { return Sample{s.Phase, s.Progress}; }));
      // Counts the bytes requested, not those delivered, so a read cut short at the end of the
      // card still weighs in full against the row's limit.
      bytes_ += buffer.size();
    }
    return inner_->readAt(buffer, offset);
  }

 private:
  std::unique_ptr<Device> inner_;
  const ScanStateReport& watched_;
  std::vector<Sample>& samples_;
  std::uint64_t& bytes_;
  std::mutex mu_;
};

struct SweepRun {
  nlohmann::json state;
  std::vector<WatchedDevice::Sample> samples;
  std::uint64_t bytesRead = 0;
  std::size_t thumbnailsStored = 0;
};

// Runs one deep scan in this process. The run directory is global state, so it is set before the
// scan and cleared after it. The thumbs folder must be new for each call, because every entry
// found in it is counted as a stored thumbnail.
SweepRun deepScan(const fs::path& image, const fs::path& thumbs) {
  fs::create_directories(thumbs);
  setRunDir(thumbs);
  Drive drive;
  drive.Model = image.filename().string();
  drive.DeviceID = image.string();
  drive.Size = fs::file_size(image);
  StandaloneScanState scan;
  scan.state = initialScanState(drive.Model);
  SweepRun run;
  scanAndPublish(
      drive, scan.report, fastScanTuning(),
      [&](std::unique_ptr<Device> disk) {
        // The wrapper writes straight into run while the scan is going on, so run has to exist
        // before the scan starts and stay in place until it ends.
        return std::make_unique<WatchedDevice>(std::move(disk), scan.report, run.samples,
                                               run.bytesRead);
      },
      true);
  setRunDir({});
  run.state = nlohmann::json::parse(scanStateJson(scan.report.snapshot()));
  run.thumbnailsStored = static_cast<std::size_t>(
      std::distance(fs::directory_iterator(thumbs), fs::directory_iterator()));
  return run;
}

struct Expected {
  std::string state;  // intact, damaged, absent
  std::uint64_t size;  // 0: not checked
  std::string name;
};

// A line "intact", tab, "5000", tab, "A.JPG" becomes state intact, size 5000, name A.JPG. The name
// runs to the end of the line, so spaces in it are kept. A size that is not a number makes
// std::stoull throw.
std::vector<Expected> manifest(const fs::path& image) {
  std::vector<Expected> lines;
  std::ifstream in(image.string() + ".manifest");
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    Expected e;
    std::string size;
    std::getline(fields, e.state, '\t');
    std::getline(fields, size, '\t');
    std::getline(fields, e.name);
    e.size = std::stoull(size);
    lines.push_back(e);
  }
  return lines;
}

struct Row {
  const char* image;
  const char* why;
  // A factor, not a byte count: 1.2 on a 64 MiB card allows about 76.8 MiB of reads.
  double maxReadsOfCard;       // bytes read / card size
  bool progressSpansTheSweep;  // the sweep moves the bar from the normal scan's share on
};

const Row rows[] = {
    {"after-broken.img", "a whole picture right behind one broken near its end", 1.2, false},
    {"mixed-run.img", "a run through another picture's fragment is not recoverable", 1.2, false},
    {"dir-after.img", "a carve given up for the file named later takes no thumbnail", 1.2, false},
    {"moved.img", "an old entry naming a live file's data adds no copy", 1.2, false},
    {"hostile.img", "1,022 entries over the same data: each byte read a few times at most", 6.0,
     false},
    {"ntfs-many.img", "the MFT walk leaves the sweep most of the bar", 1.2, true},
};

TEST(DeepSweepCases, EachCardGivesWhatItHoldsAndNothingElse) {
  const fs::path work =
      fs::temp_directory_path() / ("vantrel-sweep-core-" + std::to_string(::getpid()));
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.image) + ": " + row.why);
    const fs::path image = test::fixtureDir() / "sweep_core" / row.image;
    ASSERT_TRUE(fs::exists(image));
    // Each row gets its own numbered folder, so thumbnails of an earlier card are not counted for
    // this one.
    const SweepRun run = deepScan(image, work / std::to_string(n++));
    EXPECT_FALSE(run.state.contains("error")) << run.state.dump();
    EXPECT_EQ(run.state["phase"], "扫描完成");
    const std::vector<nlohmann::json> found =
        run.state["items"].is_null() ? std::vector<nlohmann::json>{}
                                     : run.state["items"].get<std::vector<nlohmann::json>>();

    for (const Expected& e : manifest(image)) {
      SCOPED_TRACE(e.name);
      const auto item = std::find_if(found.begin(), found.end(),
                                     [&](const nlohmann::json& i) { return i["name"] == e.name; });
      if (e.state == "absent") {
        // The message is evaluated only when the check fails, so item is not dereferenced while it
        // equals end().
        EXPECT_EQ(item, found.end()) << item->dump();
        continue;
      }
      ASSERT_NE(item, found.end()) << run.state.dump();
      if (e.size != 0) {
        EXPECT_EQ((*item)["size"], e.size);
      }
      EXPECT_EQ((*item)["status"],
                e.state == "intact" ? statusLikelyRecoverable : statusSuspectedDamaged)
          << item->dump();
    }

    std::map<std::string, int> names;
    std::size_t previews = 0;
    for (const nlohmann::json& item : found) {
      EXPECT_EQ(++names[item["name"]], 1) << "reported twice: " << item.dump();
      previews += item.contains("preview");
    }
    EXPECT_EQ(run.thumbnailsStored, previews);
    EXPECT_EQ(run.state["previewable"], previews);

    EXPECT_LE(static_cast<double>(run.bytesRead),
              row.maxReadsOfCard * static_cast<double>(fs::file_size(image)));

    if (row.progressSpansTheSweep) {
      // The start values are the wrong way round on purpose: if no sample falls in the sweep's
      // phase, low stays 100 and high stays 0, and both checks below fail.
      std::int64_t low = 100, high = 0;
      for (const WatchedDevice::Sample& s : run.samples) {
        if (!s.phase.starts_with("深度扫描")) continue;
        low = std::min(low, s.progress);
        high = std::max(high, s.progress);
      }
      EXPECT_LE(low, 35);
      EXPECT_GE(high, 60);
    }
  }
  fs::remove_all(work);
}

}  // namespace
}  // namespace vantrel
