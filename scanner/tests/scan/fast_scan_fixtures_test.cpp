// Every fixture image made by the real tools, scanned the plain way and the fast way: the final
// status JSON must be byte for byte the same, thumbnail names aside (their bytes compared
// instead), and the fast way must not ask the disk for more reads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "common/app.h"
#include "fixture_images.h"
#include "image_scan.h"
#include "scan/scan_state_report.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// Lists the images in sorted order, because directory iteration has no defined order and a failure
// should fall on the same step in each run. With the error_code overloads a missing directory
// gives an empty list instead of an exception.
std::vector<fs::path> fixtureImages() {
  std::vector<fs::path> images;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(test::fixtureDir(), ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path().extension() == ".img") images.push_back(it->path());
  }
  std::sort(images.begin(), images.end());
  return images;
}

struct Scanned {
  std::string json;  // thumbnail names replaced by the thumbnail files' bytes, in hex
  std::uint64_t reads = 0;
};

// The loop variable is unsigned char so that c >> 4 stays within 0 to 15 for bytes above 0x7f:
// 0xe7 gives 'e', then '7'.
std::string hexOfFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

Scanned scan(const fs::path& image, const ScanTuning& tuning, const fs::path& thumbs,
             bool deep = false) {
  fs::create_directories(thumbs);
  // Must come before the scan and name the same directory that the thumbnails are read back from
  // below.
  setRunDir(thumbs);
  StandaloneScanState scan;
  std::uint64_t reads = 0;
  const auto done = test::scanImage(image, scan, tuning, deep);
  if (done) reads = done->disk->readCount();
  const std::string json = scanStateJson(scan.report.snapshot());
  static const std::regex preview(R"(/preview/(thumb-[0-9]+\.jpg))");
  std::string replaced;
  auto at = json.cbegin();
  // Both `at` and the match iterators point into json, so it has to stay a named, unchanged string
  // here. Each round copies the text since the last match, then the thumbnail's hex in place of
  // its address; the tail after the last match is added behind the loop.
  for (std::sregex_iterator m(json.begin(), json.end(), preview), end; m != end; ++m) {
    replaced.append(at, (*m)[0].first);
    replaced += "thumbnail:" + hexOfFile(thumbs / (*m)[1].str());
    at = (*m)[0].second;
  }
  replaced.append(at, json.cend());
  return {replaced, reads};
}

TEST(FastScanFixtures, EveryImageGivesTheSameStatusJsonAsThePlainWalk) {
  const std::vector<fs::path> images = fixtureImages();
  // With no images the loop below would pass without comparing anything.
  ASSERT_GE(images.size(), 6u) << "no fixture images under " << test::fixtureDir();
  const fs::path work =
      fs::temp_directory_path() / ("vantrel-fast-fixtures-" + std::to_string(::getpid()));
  int n = 0;
  for (const fs::path& image : images) {
    SCOPED_TRACE(image.string());
    // n grows with each scan, so the first image uses directories 0 and 1 and neither scan
    // overwrites the other's thumbnails.
    const Scanned plain = scan(image, ScanTuning{}, work / std::to_string(n++));
    const Scanned fast = scan(image, fastScanTuning(), work / std::to_string(n++));
    // Equality alone would also hold for two scans that both stopped early.
    EXPECT_NE(plain.json.find("\"done\":true"), std::string::npos);
    EXPECT_EQ(fast.json, plain.json);
    EXPECT_LE(fast.reads, plain.reads);
  }
  // The run directory is reset before the tree it points into is deleted.
  setRunDir({});
  fs::remove_all(work);
}

// Passes deep = true for both scans and compares only the JSON; the number of reads is left out
// here.
TEST(FastScanFixtures, TheDeepScanToo) {
  const fs::path work =
      fs::temp_directory_path() / ("vantrel-fast-deep-" + std::to_string(::getpid()));
  int n = 0;
  for (const char* name : {"fat32/fat32-mbr.img", "exfat/exfat-gpt.img", "ntfs/ntfs-mbr.img",
                           "formatted/formatted-fat32.img", "formatted/formatted-exfat.img",
                           "formatted/formatted-ntfs.img", "formatted/zeroed-fat32.img",
                           "formatted/formatted-fat16.img", "fat12-16/fat12-mbr.img"}) {
    SCOPED_TRACE(name);
    const fs::path image = test::fixtureDir() / name;
    const Scanned plain = scan(image, ScanTuning{}, work / std::to_string(n++), true);
    const Scanned fast = scan(image, fastScanTuning(), work / std::to_string(n++), true);
    EXPECT_NE(plain.json.find("\"done\":true"), std::string::npos);
    EXPECT_EQ(fast.json, plain.json);
  }
  setRunDir({});
  fs::remove_all(work);
}

}  // namespace
}  // namespace vantrel
