// The clips of fixtures/images.d/videos.sh written to a FAT32 card by mtools and deleted, scanned
// through the real scanner: each gets the verdict and thumbnail it gets as a file
// (video_table.h), read by parts through the scanner's own cluster mapping.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "common/app.h"
#include "fixture_images.h"
#include "image_scan.h"
#include "scan/scan_state_report.h"
#include "validate/image_decoder.h"
#include "video_table.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

Bytes readThumbnail(const std::string& preview) {
  const std::string prefix = "/preview/";
  std::ifstream in(runDir() / preview.substr(prefix.size()), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(VideoCard, DeletedClipsGetTheirVerdictsThroughTheScanner) {
  const fs::path thumbs =
      fs::temp_directory_path() / ("vantrel-video-card-" + std::to_string(::getpid()));
  fs::remove_all(thumbs);
  fs::create_directories(thumbs);
  setRunDir(thumbs);
  for (const bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "plain walk" : "fast walk");
    StandaloneScanState scan;
    const auto done = test::scanImage(test::fixtureDir() / "videos" / "videos-card.img", scan,
                                      plain ? ScanTuning{} : fastScanTuning());
    ASSERT_TRUE(done);
    const ScanState s = scan.report.snapshot();
    ASSERT_TRUE(s.Items.has_value());
    std::map<std::string, Item> byName;
    for (const Item& item : *s.Items) byName[item.Name] = item;
    const std::vector<test::VideoRow> table = test::videoTable();
    EXPECT_EQ(byName.size(), table.size());
    for (const test::VideoRow& row : table) {
      SCOPED_TRACE(row.file);
      const std::string name = std::string("VID ") + row.file;  // as the card holds it
      ASSERT_TRUE(byName.contains(name));
      const Item& item = byName[name];
      EXPECT_EQ(item.Kind, "视频");
      EXPECT_EQ(item.Status, row.status);
      EXPECT_TRUE(test::noteMatches(row, item.Note)) << item.Note;
      if (row.thumbnailWidth == 0) {
        EXPECT_TRUE(item.Preview.empty());
        continue;
      }
      ASSERT_FALSE(item.Preview.empty());
      const Result<Image> thumbnail = decodeJPEG(readThumbnail(item.Preview));
      ASSERT_TRUE(thumbnail.has_value());
      EXPECT_EQ(thumbnail->width, row.thumbnailWidth);
      EXPECT_EQ(thumbnail->height, row.thumbnailHeight);
    }
  }
  fs::remove_all(thumbs);
}

}  // namespace
}  // namespace vantrel
