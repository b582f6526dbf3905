// Scans of the disks that fixtures/images.d/ntfs.sh made with mkntfs and ntfs-3g: every deleted
// file of a relevant kind is found with its exact name and size, in MFT order, and its data
// reads back byte for byte; no live file and no irrelevant one is reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "disk/device.h"
#include "disk/volume_locator.h"
#include "fixture_images.h"
#include "fs/ntfs_volume.h"
#include "scan/scan_state_report.h"
#include "validate/item.h"
#include "validate/video_check.h"
#include "validate/candidate.h"
#include "validate/structure_checks.h"

namespace vantrel {
namespace {

struct ManifestFile {
  bool deleted = false;
  std::uint64_t record = 0;
  std::uint64_t size = 0;
  std::string name;
};

struct Manifest {
  std::vector<ManifestFile> files;
  // Stays at -1 when the manifest has no base line, which SetUp treats as a failure.
  std::int64_t base = -1;
};

// Fields are separated by tabs. Two fields starting with "base" give the volume's offset; four
// give state, record number, size and name, and a state other than "deleted" counts as live. Lines
// of another shape are skipped. A file that cannot be opened leaves the manifest empty, while a
// number that does not parse throws.
Manifest readManifest(const std::filesystem::path& path) {
  Manifest m;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::stringstream parts(line);
    for (std::string field; std::getline(parts, field, '\t');) fields.push_back(field);
    if (fields.size() == 2 && fields[0] == "base") m.base = std::stoll(fields[1]);
    if (fields.size() == 4) {
      m.files.push_back(
          {fields[0] == "deleted", std::stoull(fields[1]), std::stoull(fields[2]), fields[3]});
    }
  }
  return m;
}

// A missing file reads as empty, so a comparison with data that is not empty then fails.
Bytes readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

class NtfsImage : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    const auto dir = test::fixtureDir() / "ntfs";
    image = dir / (GetParam() + ".img");
    dataDir = dir / (GetParam() + ".data");
    manifest = readManifest(dir / (GetParam() + ".manifest"));
    // A missing manifest has only left empty fields so far, so this message, which names the
    // script to run, comes before the less helpful checks on them.
    ASSERT_TRUE(std::filesystem::exists(image)) << image << " (run fixtures/make_images.sh)";
    ASSERT_GE(manifest.base, 0);
    ASSERT_FALSE(manifest.files.empty());
    auto opened = openDeviceReadOnly(image.string());
    ASSERT_TRUE(opened) << opened.error().text();
    disk = std::move(*opened);
    // The volume as the scan job finds it.
    auto located = findFilesystemBoot(*disk, std::filesystem::file_size(image));
    ASSERT_TRUE(located) << located.error().text();
    EXPECT_EQ(located->filesystem, "NTFS");
    EXPECT_EQ(located->base, manifest.base);
    auto volume = newNTFS(*disk, *located);
    ASSERT_TRUE(volume) << volume.error().text();
    fs = std::move(*volume);
  }

  std::filesystem::path image, dataDir;
  Manifest manifest;
  // Declared before `fs`, which reads through this device, so that it is destroyed after it.
  std::unique_ptr<Device> disk;
  ntfsFS fs;
};

// The manifest gives the expected list: deleted files of a relevant kind, sorted by record number,
// since the scan goes through the MFT in that order. Items are then matched by index.
TEST_P(NtfsImage, ReportsEveryDeletedRelevantFileInMftOrder) {
  std::vector<ManifestFile> want;
  for (const ManifestFile& f : manifest.files) {
    if (f.deleted && relevantName(f.name).ok) want.push_back(f);
  }
  std::sort(want.begin(), want.end(), [](auto& a, auto& b) { return a.record < b.record; });

  // SetUp has already read from the device to find and open the volume; the differences printed
  // below leave those reads out.
  const std::uint64_t readsBefore = disk->readCount(), bytesBefore = disk->bytesRead();
  const auto start = std::chrono::steady_clock::now();
  StandaloneScanState live;
  auto items = fs.scanDeleted(live.report);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(items);
  std::cout << GetParam() << ": scanned " << fs.mftSize / fs.recordSize << " records in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms, "
            << disk->readCount() - readsBefore << " device reads, "
            << disk->bytesRead() - bytesBefore << " bytes\n";

  // Must be an ASSERT, as the loops below use one index for both lists.
  ASSERT_EQ(items->size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ((*items)[i].Name, want[i].name) << i;
    EXPECT_EQ((*items)[i].Size, want[i].size) << want[i].name;
  }
  // Compared by name alone, so the images must not give a live file the name of a relevant deleted
  // one.
  for (const ManifestFile& f : manifest.files) {
    if (f.deleted) continue;
    for (const Item& item : *items) EXPECT_NE(item.Name, f.name) << "live file reported";
  }

  // The statuses this reader decides; the rest come from the structure check of the bytes
  // that were deleted.
  for (std::size_t i = 0; i < want.size(); ++i) {
    const Item& item = (*items)[i];
    const std::string ext = relevantName(item.Name).ext;
    if (ext == ".mp4") {  // a file-type box, then noise: no index, read by parts
      EXPECT_EQ(item.Status, statusSuspectedDamaged);
      EXPECT_EQ(item.Note, noteVideoNoIndex);
    } else if (item.Name == "squeezed.jpg") {
      EXPECT_EQ(item.Status, "无法验证");
      EXPECT_EQ(item.Note, "NTFS 压缩文件暂不支持预览");
    } else {
      // The expected verdict comes from running the same check on the original bytes, kept in a
      // file named by the record number. A wrong status thus points to the data or the path to it,
      // not to the check itself.
      const Verdict verdict =
          validateRecoveredData(ext, readFile(dataDir / std::to_string(want[i].record)));
      EXPECT_EQ(item.Status, verdict.status) << item.Name;
      EXPECT_EQ(item.Note, verdict.note) << item.Name;
    }
  }
}

// Reads the records straight from the manifest's numbers, without the scan, so a fault in record
// parsing or data reading shows up apart from the scan's choice of files.
TEST_P(NtfsImage, DeletedRecordsKeepTheirNamesRunsAndData) {
  bool sawFragmented = false, sawSparse = false, sawResident = false;
  for (const ManifestFile& f : manifest.files) {
    auto record = fs.readRecord(f.record);
    ASSERT_TRUE(record) << f.name;
    // The flags of an MFT record are at offset 22, and bit 0 is set while the record is in use.
    // Deleting a file clears it but leaves name and runs, which the checks below depend on.
    EXPECT_EQ(le16(*record, 22) & 1, f.deleted ? 0 : 1) << f.name << " in-use flag";
    auto info = ntfsRecordInfo(*record);
    ASSERT_TRUE(info) << f.name;
    EXPECT_EQ(info->name, f.name);
    EXPECT_EQ(info->data.size, f.size) << f.name;
    if (!f.deleted) continue;

    auto data = fs.readData(info->data);
    // The compressed file must be refused with its own message instead of returning the stored
    // bytes as if they were the content. There is no data to compare, hence the `continue`.
    if (f.name == "squeezed.jpg") {
      ASSERT_FALSE(data);
      EXPECT_EQ(data.error().text(), "NTFS 压缩文件暂不支持预览");
      continue;
    }
    ASSERT_TRUE(data) << f.name << ": " << data.error().text();
    // Compared inside EXPECT_TRUE, so a failure prints the file's name and not both buffers.
    EXPECT_TRUE(*data == readFile(dataDir / std::to_string(f.record))) << f.name;
    const auto& runs = info->data.runs;
    const auto real = std::count_if(runs.begin(), runs.end(), [](auto& r) { return !r.Sparse; });
    // Each flag gathers over the whole loop whether the image really holds that layout. Without
    // them, an image whose files all lie in one piece would pass without testing fragmented,
    // sparse or resident data.
    sawFragmented |= f.name == "frag.jpg" && real > 1;
    sawSparse |= f.name == "sparse.jpg" &&
                 std::any_of(runs.begin(), runs.end(), [](auto& r) { return r.Sparse; });
    sawResident |= f.name == "tiny.png" && !info->data.resident.empty();
  }
  EXPECT_TRUE(sawFragmented) << "frag.jpg should span several runs";
  EXPECT_TRUE(sawSparse) << "sparse.jpg should hold a sparse run";
  EXPECT_TRUE(sawResident) << "tiny.png should be resident in its record";
}

INSTANTIATE_TEST_SUITE_P(RealImages, NtfsImage, ::testing::Values("ntfs-mbr", "ntfs-gpt"),
                         [](const auto& info) {
                           // Test names may not contain a dash, so "ntfs-mbr" is shown as
                           // "ntfs_mbr"; the parameter keeps its dash, as SetUp builds file names
                           // from it.
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace vantrel
