// Orphaned exFAT directory entries for the deep sweep. A quick format leaves the old
// subdirectories' clusters in place; a file entry set in them is recognised by its set
// checksum, which random bytes almost never carry. Every file set, in use or deleted (the
// whole old tree is gone), names a file read from consecutive clusters: the FAT that held the
// chains of files without the no-FAT-chain flag is gone with the format.
#include <algorithm>
#include <string>

#include "fs/deep_sweep.h"
#include "fs/exfat_entry.h"
#include "fs/exfat_volume.h"
#include "fs/live_clusters.h"

// Entry set: a file entry (type 0x85, or 0x05 deleted) whose byte 1 counts the secondary
//   entries that follow, 2 the u16 set checksum, 4 u16 attributes (0x10 directory); then a
//   stream extension (0xC0 / 0x40: 1 flags, 0x02 = no FAT chain; 3 name length; 20 u32 first
//   cluster; 24 u64 data length) and file name entries (0xC1 / 0x41). The checksum runs over
//   every byte of the set except the checksum itself, as written while the set was in use:
//   deleting a file clears the in-use bit of each entry's type and leaves the checksum.
// Allocation bitmap entry in the root directory: type 0x81, 20 u32 first cluster, 24 u64 length.
//   Bit n of the bitmap is cluster n + 2, set when in use.

namespace vantrel {
namespace {

using namespace exfat;
constexpr std::uint8_t fileEntry = inUseBit | kindFile;
constexpr std::uint8_t deletedFileEntry = kindFile;
constexpr std::uint8_t bitmapEntry = 0x81;
constexpr std::size_t minSecondaries = 2;
// The format allows clusters up to 32 MiB.
constexpr std::uint64_t maxSweptClusterBytes = 32u << 20;

// The checksum the set had while it was in use (the in-use bit set in every entry's type).
std::uint16_t setChecksum(ByteView set) {
  std::uint16_t sum = 0;
  for (std::size_t i = 0; i < set.size(); ++i) {
    if (i == 2 || i == 3) continue;
    const std::uint8_t b = i % entrySize == 0 ? set[i] | inUseBit : set[i];
    sum = static_cast<std::uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + b);
  }
  return sum;
}

class ExfatSweep final : public SweepVolume {
 public:
  ExfatSweep(const exfatFS& fs, std::int64_t start, std::uint64_t clusters) : fs_(fs) {
    areaStart = start;
    clusterSize = fs.clusterSize;
    firstCluster = 2;
    clusterCount = clusters;
    readBitmap();
  }

  bool clusterFree(std::uint64_t cluster) const override {
    const std::uint64_t index = cluster - 2;
    if (index / 8 >= bitmap_.size()) return false;
    return (bitmap_[index / 8] & (1u << (index % 8))) == 0;
  }

  void inspect(std::uint64_t, ByteView bytes, bool, std::vector<OrphanFile>& found) override {
    const std::size_t clusterBytes = std::min<std::uint64_t>(clusterSize, bytes.size());
    for (std::size_t at = 0; at + entrySize <= clusterBytes; at += entrySize) {
      const std::uint8_t type = bytes[at];
      if (type != fileEntry && type != deletedFileEntry) continue;
      const std::size_t secondaries = bytes[at + 1];
      const std::size_t setBytes = entrySize * (secondaries + 1);
      if (secondaries < minSecondaries || secondaries > maxSecondaryCount ||
          bytes.size() - at < setBytes) {
        continue;
      }
      const ByteView set = bytes.subspan(at, setBytes);
      if (setChecksum(set) != le16(set, 2) || (set[entrySize] & ~inUseBit) != kindStream) continue;
      takeFile(set, found);
      at += setBytes - entrySize;
    }
  }

 private:
  // The current root directory's bitmap entry says where the bitmap lies. Without it, or when
  // it does not cover the volume's clusters, no cluster counts as free: the volume may use any.
  // (A root that cannot be read hides both the bitmap and the live files: nothing is free.)
  void readBitmap() {
    Result<Bytes> root = fs_.readDir(fs_.rootCluster);
    if (!root) {
      allocationUnknown = "root directory unreadable: " + root.error().text();
      return;
    }
    for (std::size_t at = 0; at + entrySize <= root->size(); at += entrySize) {
      const ByteView e = ByteView(*root).subspan(at, entrySize);
      if (e[0] == 0x00) break;
      if (e[0] != bitmapEntry) continue;
      const std::uint64_t length = le64(e, 24);
      const std::uint64_t needed = fs_.clusterCount / 8 + (fs_.clusterCount % 8 != 0);
      if (length < needed || length - needed > clusterSize) {
        allocationUnknown = "allocation bitmap of " + std::to_string(length) + " bytes for " +
                            std::to_string(fs_.clusterCount) + " clusters";
        return;
      }
      Result<Bytes> bits = fs_.readFile(le32(e, 20), length, true);
      if (!bits) {
        rebuildBitmap(bits.error());
        return;
      }
      bitmap_ = std::move(*bits);
      return;
    }
    allocationUnknown = "no allocation bitmap entry in the root directory";
  }

  // A bitmap the disk failed to read is rebuilt from the live files; where even they cannot all
  // be read, or the bitmap is not on the disk at all (a disk cut short, a bitmap placed outside
  // the clusters), no cluster counts as free.
  void rebuildBitmap(const Error& error) {
    allocationUnknown = "allocation bitmap unreadable: " + error.text();
    if (!exfatDiskReadFailure(error)) return;
    Result<Bytes> live = exfatLiveClusters(fs_);
    if (!live) {
      allocationUnknown += "; live files unreadable: " + live.error().text();
      return;
    }
    allocationUnknown.clear();
    bitmap_ = std::move(*live);
    allocationRebuilt = true;
  }

  void takeFile(ByteView set, std::vector<OrphanFile>& found) const {
    if (le16(set, 4) & directoryAttribute) return;
    const ByteView stream = set.subspan(entrySize, entrySize);
    std::vector<ByteView> names;
    for (std::size_t at = 2 * entrySize; at < set.size(); at += entrySize) {
      if ((set[at] & ~inUseBit) == kindFileName) names.push_back(set.subspan(at, entrySize));
    }
    const std::uint32_t first = le32(stream, 20);
    const std::uint64_t length = le64(stream, 24);
    if (first < 2 || length == 0) return;
    OrphanFile file;
    file.name = utf16Name(names, stream[3]);
    file.where = contiguousFile(first, length, clusterSize);
    file.contiguous = true;
    file.read = [fs = &fs_, first, length] { return fs->readFile(first, length, true); };
    file.readRanges = fs_.fileRanges(first, length, true);
    found.push_back(std::move(file));
  }

  exfatFS fs_;
  Bytes bitmap_;
};

}  // namespace

std::unique_ptr<SweepVolume> exfatSweepVolume(const exfatFS& fs, std::uint64_t diskSize) {
  const Result<std::int64_t> start = fs.clusterOffset(2);
  if (!start || fs.clusterSize == 0 || fs.clusterSize > maxSweptClusterBytes) return nullptr;
  std::uint64_t clusters = fs.clusterCount;
  if (diskSize > static_cast<std::uint64_t>(*start)) {
    clusters = std::min(clusters, (diskSize - static_cast<std::uint64_t>(*start)) / fs.clusterSize);
  }
  return std::make_unique<ExfatSweep>(fs, *start, clusters);
}

}  // namespace vantrel
