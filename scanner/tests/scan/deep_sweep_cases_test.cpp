// The deep scan's cases, one row each, on cards made by the real tools
// (fixtures/images.d/sweep_cases.sh and sweep_core.sh). Every row runs the headless scanner with --deep --json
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
  std::size_t thumbnailsStored = 0;
  std::uint64_t bytesRead = 0;
};

struct SweepCase {
  std::string_view what;   // the fault the row guards against
  std::string_view card;   // image under the fixtures; its manifest lists every item
  std::vector<std::string> byName = {};  // the names the row is about (also in the manifest)
  bool nothingFree = false;         // the allocation map is unusable: --stats says so
  bool othersToo = false;           // items beyond the manifest may be reported
  double maxReadsOfCard = 1.5;      // bytes read, in card sizes
  // Further checks a row needs beyond the manifest (progress, counters, notes).
  void (*alsoCheck)(const ScanRun&) = nullptr;
};

const SweepCase cases[] = {
    {.what = "NTFS cut short, in use: the cluster bitmap fits the volume, not the cut",
     .card = "sweep_cases/ntfs-cut.img",
     .byName = {"P03.JPG", "P05.JPG"}},
    {.what = "NTFS cut before its cluster bitmap: nothing is free, nothing carved",
     .card = "sweep_cases/ntfs-cut-early.img",
     .byName = {"P03.JPG", "P05.JPG"},
     .nothingFree = true},
    {.what = "exFAT deleted then quick-formatted: deleted sets by name; a FAT-chain file read "
             "from its first cluster on",
     .card = "sweep_cases/exfat-deleted-formatted.img",
     .byName = {"A.JPG", "C.JPG", "海边 日落.jpg"}},
    {.what = "NTFS mkntfs -Q: old records beyond the new MFT's data size, inside its allocation",
     .card = "sweep_cases/ntfs-quick-formatted.img",
     .byName = {"P09.JPG", "P10.JPG"}},
    {.what = "FAT32 long name split at a seam of a live folder's clusters: the normal scan",
     .card = "sweep_cases/fat32-lfn-split.img",
     .byName = {"Beach sunset at the pier 07.jpg"}},
    {.what = "FAT32 orphaned folders whose long names are split at a seam: the short names",
     .card = "sweep_cases/fat32-lfn-split-formatted.img",
     .byName = {"LONGHO~1.JPG", "?EACHS~1.JPG"}},
    {.what = "a whole picture right behind one broken near its end: the sweep goes on at the "
             "cluster of the break, and the broken run ends where the next picture begins",
     .card = "sweep_core/after-broken.img"},
    {.what = "a run from one picture's first fragment through another's second fragment to its "
             "end marker is not recoverable",
     .card = "sweep_core/mixed-run.img"},
    {.what = "a photo carved before the folder naming it is met: given up for the named file, "
             "it takes no thumbnail",
     .card = "sweep_core/dir-after.img",
     .byName = {"n1.jpg"}},
    {.what = "an old entry naming a live file's data adds no copy; the normal scan's item stays",
     .card = "sweep_core/moved.img",
     .byName = {"Kept Copy.jpg"}},
    {.what = "1,022 entries of 128 MiB over the same data: each byte read a few times at most",
     .card = "sweep_core/hostile.img",
     .othersToo = true,
     .maxReadsOfCard = 6},
};


ScanRun deepScan(const fs::path& image, const fs::path& thumbs) {
  std::ostringstream out, err;
  ScanRun run;
  run.exitCode = runScanCli(
      {image.string(), "--deep", "--json", "--stats", "--thumbs", thumbs.string()}, out, err,
      false);
  run.stderrText = err.str();
  run.state = nlohmann::json::parse(out.str());
  run.thumbnailsStored = static_cast<std::size_t>(
      std::distance(fs::directory_iterator(thumbs), fs::directory_iterator()));
  const std::size_t at = run.stderrText.find("bytes read: ");
  if (at != std::string::npos) run.bytesRead = std::stoull(run.stderrText.substr(at + 12));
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
  const fs::path image = test::fixtureDir() / row.card;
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
  if (!row.othersToo) {
    EXPECT_EQ(run.items.size(), listed) << names(run);
  }
  std::size_t previews = 0;
  for (const auto& [name, count] : times) EXPECT_EQ(count, 1) << name << " reported twice";
  for (const nlohmann::json& item : run.items) previews += item.contains("preview");
  // A thumbnail is stored, and counted, only for what is reported.
  EXPECT_EQ(run.thumbnailsStored, previews);
  EXPECT_EQ(run.state["previewable"], previews);
  EXPECT_LE(static_cast<double>(run.bytesRead),
            row.maxReadsOfCard * static_cast<double>(fs::file_size(image)));
  for (const std::string& name : row.byName) {
    EXPECT_EQ(times[name], 1) << name << " not reported by name: " << names(run);
  }
  EXPECT_EQ(run.stderrText.find(nothingFreeNotice) != std::string::npos, row.nothingFree)
      << run.stderrText;
  if (row.alsoCheck) row.alsoCheck(run);
}

INSTANTIATE_TEST_SUITE_P(Cards, DeepSweepCases, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<SweepCase>& info) {
                           std::string name = fs::path(info.param.card).stem().string();
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace vantrel
