// The deep scan's cases, one row each, on cards made by the real tools
// (fixtures/images.d/sweep_cases.sh). Every row runs the headless scanner with --deep --json
// --stats on its card; the card's manifest lists every item the scan must report, with its
// size and status, and names that must not appear. Nothing else may be reported (no live file,
// no carve of clusters in use) and nothing twice.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <ostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "deep_manifest.h"
#include "fixture_images.h"
#include "scan/scan_cli.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// What --stats says when the volume's allocation map is unusable and nothing is swept as free.
constexpr std::string_view nothingFreeNotice = "deep sweep: no cluster counted as free";

struct ScanRun {
  int exitCode = -1;
  nlohmann::json state;
  std::string stderrText;
  std::vector<nlohmann::json> items;
};

struct SweepCase {
  std::string_view what;   // the fault the row guards against
  std::string_view card;   // image made by sweep_cases.sh; its manifest lists every item
  std::vector<std::string> byName;  // the names the row is about (also in the manifest)
  bool nothingFree = false;         // the allocation map is unusable: --stats says so
  // Further checks a row needs beyond the manifest (progress, counters, notes).
  void (*alsoCheck)(const ScanRun&) = nullptr;
};

const SweepCase cases[] = {
    {.what = "NTFS cut short, in use: the cluster bitmap fits the volume, not the cut",
     .card = "ntfs-cut.img",
     .byName = {"P03.JPG", "P05.JPG"}},
    {.what = "NTFS cut before its cluster bitmap: nothing is free, nothing carved",
     .card = "ntfs-cut-early.img",
     .byName = {"P03.JPG", "P05.JPG"},
     .nothingFree = true},
    {.what = "exFAT deleted then quick-formatted: deleted sets by name; a FAT-chain file read "
             "from its first cluster on",
     .card = "exfat-deleted-formatted.img",
     .byName = {"A.JPG", "C.JPG", "海边 日落.jpg"}},
    {.what = "NTFS mkntfs -Q: old records beyond the new MFT's data size, inside its allocation",
     .card = "ntfs-quick-formatted.img",
     .byName = {"P09.JPG", "P10.JPG"}},
    {.what = "FAT32 long name split at a seam of a live folder's clusters: the normal scan",
     .card = "fat32-lfn-split.img",
     .byName = {"Beach sunset at the pier 07.jpg"}},
    {.what = "FAT32 orphaned folders whose long names are split at a seam: the short names",
     .card = "fat32-lfn-split-formatted.img",
     .byName = {"LONGHO~1.JPG", "?EACHS~1.JPG"}},
};


ScanRun deepScan(const fs::path& image, const fs::path& thumbs) {
  std::ostringstream out, err;
  ScanRun run;
  run.exitCode = runScanCli(
      {image.string(), "--deep", "--json", "--stats", "--thumbs", thumbs.string()}, out, err,
      false);
  run.stderrText = err.str();
  run.state = nlohmann::json::parse(out.str());
  if (!run.state["items"].is_null()) run.items = run.state["items"].get<std::vector<nlohmann::json>>();
  return run;
}

// The items as "name (size, status · note)", for failure messages.
std::string names(const ScanRun& run) {
  std::string text;
  for (const nlohmann::json& item : run.items) {
    text += "\n  " + item["name"].get<std::string>() + " (" + item["size"].dump() + ", " +
            item["status"].get<std::string>() + " · " + item.value("note", "") + ")";
  }
  return text;
}

void PrintTo(const SweepCase& row, std::ostream* out) { *out << row.card; }

class DeepSweepCases : public ::testing::TestWithParam<SweepCase> {
 protected:
  void TearDown() override { fs::remove_all(thumbs_); }
  fs::path thumbs_ =
      fs::temp_directory_path() / ("vantrel-sweep-cases-" + std::to_string(::getpid()));
};

TEST_P(DeepSweepCases, ReportExactlyTheManifest) {
  const SweepCase& row = GetParam();
  SCOPED_TRACE(std::string(row.what));
  const fs::path image = test::fixtureDir() / "sweep_cases" / row.card;
  // Each line expects an exact status text, or "absent".
  const std::vector<test::ManifestLine> expected = test::readManifest(image);
  ASSERT_FALSE(expected.empty()) << image;

  const ScanRun run = deepScan(image, thumbs_);
  ASSERT_EQ(run.exitCode, 0) << run.stderrText;
  EXPECT_FALSE(run.state.contains("error")) << run.state.dump();

  std::map<std::string, int> times;
  for (const nlohmann::json& item : run.items) ++times[item["name"].get<std::string>()];
  std::size_t listed = 0;
  for (const test::ManifestLine& e : expected) {
    SCOPED_TRACE(e.name);
    const auto item = std::find_if(run.items.begin(), run.items.end(),
                                   [&](const nlohmann::json& i) { return i["name"] == e.name; });
    if (e.expect == "absent") {
      if (item != run.items.end()) ADD_FAILURE() << "reported: " << item->dump();
      continue;
    }
    ++listed;
    if (item == run.items.end()) {
      ADD_FAILURE() << "not reported; the items: " << names(run);
      continue;
    }
    EXPECT_EQ(times[e.name], 1);
    if (e.size != 0) {
      EXPECT_EQ((*item)["size"], e.size);
    }
    EXPECT_EQ((*item)["status"], e.expect) << item->dump();
  }
  // Nothing beyond the manifest: no live file, no carve of clusters in use, nothing twice.
  EXPECT_EQ(run.items.size(), listed) << names(run);
  for (const std::string& name : row.byName) {
    EXPECT_EQ(times[name], 1) << name << " not reported by name: " << names(run);
  }
  EXPECT_EQ(run.stderrText.find(nothingFreeNotice) != std::string::npos, row.nothingFree)
      << run.stderrText;
  if (row.alsoCheck) row.alsoCheck(run);
}

INSTANTIATE_TEST_SUITE_P(Cards, DeepSweepCases, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<SweepCase>& info) {
                           std::string name(info.param.card.substr(0, info.param.card.find('.')));
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace vantrel
