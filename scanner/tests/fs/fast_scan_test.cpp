// The fast scan (read-ahead windows, whole runs, verdicts on worker threads) against the plain
// walk on crafted volumes built to reach every limit: more than 5000 items, more than 60
// thumbnails, damaged pictures, videos, unreadable and misplaced data, a failing disk region
// beside the directories, FAT chains, and the NTFS progress steps. Items, counters, phase,
// thumbnail bytes and even the thumbnails stored for dropped items must all be the same.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/app.h"
#include "fat_crafted_images.h"
#include "fs/exfat_volume.h"
#include "fs/fat32_volume.h"
#include "fs/ntfs_volume.h"
#include "ntfs_test_support.h"
#include "scan/scan_state_report.h"
#include "validate/thumbnail.h"

namespace vantrel {
namespace {

namespace fsys = std::filesystem;
using test::fat::CraftedVolume;
using test::fat::Entry;
using test::fat::FailingDevice;

// Has to exceed the limit of 5000 items, so that the cut-off is reached and what happens around it
// is compared too.
constexpr int kFiles = 5100;

// The encoded length matters to the volumes below: the exFAT one copies a second piece from byte
// 512 and gives the picture two clusters, so it has to lie between 512 and 1024 bytes.
Bytes smallJpeg() {
  Image image;
  image.width = 40;
  image.height = 30;
  image.rgba.resize(image.offset(0, image.height));
  for (std::size_t i = 0; i < image.rgba.size(); ++i) image.rgba[i] = static_cast<std::uint8_t>(i);
  return *encodeJPEG(image, 80);
}

// A file that cannot be opened yields empty bytes and no error, so a missing thumbnail shows up as
// a different hash.
Bytes fileBytes(const fsys::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Everything a scan leaves behind, with each preview name replaced by its thumbnail's bytes.
struct Outcome {
  std::string result;  // the items, one line each, or the error
  std::string state;   // the scan state's JSON after the scan
  std::size_t storedThumbnails = 0;
  bool operator==(const Outcome&) const = default;
};

using VolumeScan = std::function<Result<std::vector<Item>>(ScanReport&, const ScanTuning&)>;

// Repeats one scan under different tunings and compares what is left behind. The run directory is
// a shared setting, so the runs must follow one another, and each gets a directory of its own so
// that its files can be counted.
class FastScan : public ::testing::Test {
 protected:
  // Clears the setting before the directories go, so that it does not name a removed one.
  void TearDown() override {
    setRunDir({});
    for (const fsys::path& dir : dirs_) fsys::remove_all(dir);
  }

  Outcome observe(const VolumeScan& scan, const ScanTuning& tuning) {
    const fsys::path dir =
        fsys::temp_directory_path() /
        ("vantrel-fast-scan-" + std::to_string(::getpid()) + "-" + std::to_string(dirs_.size()));
    fsys::create_directories(dir);
    // Recorded before the scan starts, so TearDown also removes the directory of a failed run. The
    // growing count makes the next directory's name a new one.
    dirs_.push_back(dir);
    setRunDir(dir);
    StandaloneScanState report;
    // The whole state is compared as JSON, so the runs must start from the same values.
    report.state.Phase = "located";
    report.state.Progress = 12;
    Outcome out;
    Result<std::vector<Item>> items = scan(report.report, tuning);
    if (!items) {
      out.result = "error " + items.error().text();
    } else {
      for (const Item& item : *items) {
        // "-" stands for an item without a preview, so having a thumbnail or not is compared as
        // well. If the name has no slash, rfind gives npos, and npos + 1 is 0, which takes the
        // whole name.
        const std::string thumbnail =
            item.Preview.empty() ? "-" : std::to_string(std::hash<std::string>{}([&] {
              const Bytes b = fileBytes(dir / item.Preview.substr(item.Preview.rfind('/') + 1));
              return std::string(b.begin(), b.end());
            }()));
        // One line for each item: expectSameEveryWay counts the line ends to get the number of
        // items. An error text gets no line end, so its count falls short and the assertion prints
        // it.
        out.result += item.Name + "|" + std::to_string(item.Size) + "|" + item.Kind + "|" +
                      thumbnail + "|" + item.Status + "|" + item.Note + "\n";
      }
    }
    out.state = scanStateJson(report.report.snapshot());
    // Counts the files on disk and not the previews of the listed items, so a thumbnail stored for
    // an item that was dropped later is included.
    out.storedThumbnails = static_cast<std::size_t>(
        std::distance(fsys::directory_iterator(dir), fsys::directory_iterator{}));
    return out;
  }

  // The plain walk, then the fast one with one and with several workers, and read-ahead alone.
  void expectSameEveryWay(const VolumeScan& scan) {
    const Outcome plain = observe(scan, ScanTuning{});
    // The volumes are made to reach both limits.
    ASSERT_EQ(std::count(plain.result.begin(), plain.result.end(), '\n'), 5000)
        << plain.result.substr(0, 300);
    ASSERT_GE(plain.storedThumbnails, 60u);
    // Read-ahead and workers are switched on separately and then together, so a difference can be
    // traced to one of them or to their interplay.
    for (const ScanTuning tuning : {ScanTuning{.readAhead = true, .verdictWorkers = 0},
                                    ScanTuning{.readAhead = false, .verdictWorkers = 1},
                                    ScanTuning{.readAhead = true, .verdictWorkers = 3}}) {
      const Outcome fast = observe(scan, tuning);
      EXPECT_EQ(fast.result, plain.result) << tuning.readAhead << " " << tuning.verdictWorkers;
      EXPECT_EQ(fast.state, plain.state);
      EXPECT_EQ(fast.storedThumbnails, plain.storedThumbnails);
    }
  }

 private:
  std::vector<fsys::path> dirs_;
};

// What each of the crafted volume's files is, by its number.
enum class Role { valid, damaged, video, unreadable, outside };
// The roles repeat every nine files, five of them valid (0, 1, 2, 4 and 6), so the mix is the same
// before and after a limit. Of 5100 files 2834 are valid, far more than the 60 thumbnails.
Role roleOf(int i) {
  switch (i % 9) {
    case 3:
      return Role::damaged;
    case 5:
      return Role::video;
    case 7:
      return Role::unreadable;
    case 8:
      return Role::outside;
    default:
      return Role::valid;
  }
}

TEST_F(FastScan, Fat32GivesThePlainWalksResultsPastEveryLimit) {
  const Bytes jpeg = smallJpeg();
  // One short entry for each file and one for SUB: 5101 entries at 16 a cluster round up to 319
  // clusters, numbers 2 to 320.
  const std::uint32_t rootClusters = (kFiles + 1 + 15) / 16;
  // Past the root's last 4096-byte block, but inside the read-ahead windows over the root and
  // the FAT: those windows cannot be read whole.
  const std::uint32_t failing = 2 + rootClusters + 16;
  const std::uint32_t validAt = failing + 8, damagedAt = validAt + 8, subdirAt = damagedAt + 8;
  CraftedVolume v = test::fat::fat32Volume(subdirAt + 16);
  // The areas lie 8 clusters apart; a longer picture would run from validAt into the damaged copy.
  ASSERT_LE(jpeg.size(), 8 * 512u);
  // Just the first 500 bytes are placed, while the directory entry still gives the full length.
  std::copy(jpeg.begin(), jpeg.begin() + 500, v.cluster(damagedAt).begin());
  for (std::uint32_t c = validAt; c < validAt + (jpeg.size() + 511) / 512; ++c) {
    const std::size_t from = (c - validAt) * 512;
    std::copy(jpeg.begin() + from, jpeg.begin() + std::min(jpeg.size(), from + 512),
              v.cluster(c).begin());
  }
  std::vector<Entry> root;
  for (int i = 0; i < kFiles; ++i) {
    // A live directory in the middle of the root, so the place its file takes among the root's
    // files is compared too.
    if (i == 2500) root.push_back(test::fat::shortEntry("SUB        ", 0x10, subdirAt, 0));
    // F, seven digits and three letters fill the 11 bytes of a short name, which stores no dot;
    // the twelfth is for the terminating zero.
    char name[12];
    std::snprintf(name, sizeof name, "F%07d%s", i, roleOf(i) == Role::video ? "MP4" : "JPG");
    const Role role = roleOf(i);
    // Videos fall through to validAt: they hold the same picture bytes, and just the MP4 extension
    // makes them videos.
    const std::uint32_t at = role == Role::damaged      ? damagedAt
                             : role == Role::unreadable ? failing
                             : role == Role::outside    ? v.clusters + 1
                                                        : validAt;
    root.push_back(
        test::fat::shortEntry(name, 0x20, at, static_cast<std::uint32_t>(jpeg.size()), true));
  }
  std::vector<std::uint32_t> chain;
  for (std::uint32_t c = 2; c < 2 + rootClusters; ++c) chain.push_back(c);
  v.writeDir(chain, root, 0x0FFFFFFF);
  v.writeDir({subdirAt}, {test::fat::shortEntry("INNER   JPG", 0x20, validAt, 700, true)},
             0x0FFFFFFF);
  const std::int64_t failFrom = static_cast<std::int64_t>(v.heapAt + (failing - 2) * 512ull);
  FailingDevice disk(v.image, failFrom, failFrom + 512);
  auto fs = newFat32FS(disk, v.volume("FAT32"));
  ASSERT_TRUE(fs);
  expectSameEveryWay([&](ScanReport& r, const ScanTuning& t) { return fs->scanDeleted(r, t); });
}

TEST_F(FastScan, ExfatGivesThePlainWalksResultsPastEveryLimit) {
  const Bytes jpeg = smallJpeg();
  // Names of up to 15 units take three entries a file: 489,600 bytes, which is 957 clusters, and
  // one to spare.
  const std::uint32_t rootClusters = (kFiles * 3 * 32 + 511) / 512 + 1;
  const std::uint32_t failing = 2 + rootClusters + 16;  // inside the last root window
  const std::uint32_t validAt = failing + 8, damagedAt = validAt + 8, chainA = damagedAt + 8;
  const std::uint32_t chainB = chainA + 5, brokenAt = chainB + 5;
  CraftedVolume v = test::fat::exfatVolume(brokenAt + 8);
  auto place = [&](std::uint32_t c, std::size_t from, std::size_t n) {
    std::copy(jpeg.begin() + from, jpeg.begin() + std::min(jpeg.size(), from + n),
              v.cluster(c).begin());
  };
  ASSERT_LE(jpeg.size(), 1024u);
  place(validAt, 0, 512);
  place(validAt + 1, 512, 512);
  place(damagedAt, 0, 300);
  place(chainA, 0, 512);  // a FAT chain of two clusters apart
  place(chainB, 512, 512);
  v.setFat(chainA, chainB);
  v.setFat(chainB, 0xFFFFFFFF);
  v.setFat(brokenAt, 0);  // a chain that ends after its first cluster
  std::vector<Entry> root;
  for (int i = 0; i < kFiles; ++i) {
    const std::string ascii =
        "file " + std::to_string(i) + (roleOf(i) == Role::video ? ".mov" : ".jpg");
    test::fat::ExfatFile f{.name = std::u16string(ascii.begin(), ascii.end()),
                           .first = validAt,
                           .length = jpeg.size()};
    switch (roleOf(i)) {
      case Role::damaged:
        f.first = damagedAt;
        break;
      case Role::unreadable:
        f.first = failing;
        break;
      case Role::outside:
        // In this volume the role stands for files read through the FAT: file 8 gets the good
        // chain, file 17 the broken one. Without contiguous = false the links set above would not
        // be followed.
        f.first = i % 2 ? brokenAt : chainA;
        f.contiguous = false;
        break;
      default:
        break;
    }
    test::fat::append(root, test::fat::exfatSet(f));
  }
  std::vector<std::uint32_t> chain;
  for (std::uint32_t c = 2; c < 2 + rootClusters; ++c) chain.push_back(c);
  v.writeDir(chain, root, 0xFFFFFFFF);
  const std::int64_t failFrom = static_cast<std::int64_t>(v.heapAt + (failing - 2) * 512ull);
  FailingDevice disk(v.image, failFrom, failFrom + 512);
  auto fs = newExfatFS(disk, v.volume("exFAT"));
  ASSERT_TRUE(fs);
  expectSameEveryWay([&](ScanReport& r, const ScanTuning& t) { return fs->scanDeleted(r, t); });
}

TEST_F(FastScan, NtfsGivesThePlainWalksResultsAndStopsAtTheSameRecord) {
  const Bytes jpeg = smallJpeg();
  Bytes damaged(jpeg.begin(), jpeg.begin() + 400);
  test::CraftedVolume v;
  v.mftLCN = 16;
  const std::int64_t validLCN = 8, damagedLCN = 10;
  v.clusters = {{validLCN, jpeg}, {damagedLCN, damaged}};
  // Every eleventh record is in use, 536 of 5900, which leaves 5364 deleted ones: enough to reach
  // 5000 with records to spare. kFiles alone would leave 4637.
  for (int i = 0; i < kFiles + 800; ++i) {
    const std::string ascii =
        "rec" + std::to_string(i) + (roleOf(i) == Role::video ? ".mp4" : ".jpg");
    const std::u16string name(ascii.begin(), ascii.end());
    test::RecordBuilder record(i % 11 == 10 ? test::kInUse : 0);
    record.fileName(name, 1);
    switch (roleOf(i)) {
      case Role::damaged:
        // Here the record gives the shortened length of 400 bytes, unlike the FAT32 volume, whose
        // entry claims the full one.
        record.nonResidentData(test::encodeRuns({{1, damagedLCN}}), damaged.size());
        break;
      case Role::unreadable:
        // No disk failure is involved: the run leads to the valid picture, but the attribute is
        // flagged as compressed.
        record.nonResidentData(test::encodeRuns({{1, validLCN}}), jpeg.size(), ntfsAttrCompressed);
        break;
      case Role::outside:
        // Cluster 2^30 lies far past the end of the small image.
        record.nonResidentData(test::encodeRuns({{1, 1 << 30}}), jpeg.size());
        break;
      default:
        record.nonResidentData(test::encodeRuns({{1, validLCN}}), jpeg.size());
        break;
    }
    v.records.push_back(record.build());
  }
  MemoryDevice disk(v.image());
  auto fs = newNTFS(disk, v.base, v.boot());
  ASSERT_TRUE(fs);
  expectSameEveryWay([&](ScanReport& r, const ScanTuning& t) { return fs->scanDeleted(r, t); });
}

}  // namespace
}  // namespace vantrel
