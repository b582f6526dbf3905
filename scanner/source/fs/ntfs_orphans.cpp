#include "fs/ntfs_orphans.h"

#include <algorithm>
#include <optional>
#include <string>

#include "common/bytes.h"
#include "disk/raw_reader.h"
#include "fs/deep_sweep.h"
#include "fs/live_clusters.h"
#include "fs/ntfs_volume.h"

// NTFS boot sector, beyond what opening the volume reads:
//   40  u64  total sectors of the volume
// FILE record header fields read here:
//   4   u16  offset of the update sequence array (48 or more: the 3.1 layout below exists)
//   22  u16  flags: 0x0001 in use, 0x0002 directory
//   32  u64  base record reference; not 0 in an extension record, which holds no file
//   44  u32  the record's own number (3.1 layout)
// Attribute header: 0 u32 type (0xB0 bitmap, 0xFFFFFFFF end), 4 u32 length, 8 u8 non-resident,
//   9 u8 name length; resident: 16 u32 value length, 20 u16 value offset; non-resident: 32 u16
//   run list offset, 48 u64 data size. The MFT's own bitmap (record 0, unnamed 0xB0) has a bit
//   per record, set while the current filesystem uses it.

namespace vantrel {
namespace {

constexpr std::uint16_t recordInUse = 0x0001;
constexpr std::uint16_t recordDirectory = 0x0002;
// Records below this number are the volume's own files ($MFT ... $Extend and its reserve).
constexpr std::uint32_t firstUserRecord = 24;
constexpr std::uint16_t layoutWithRecordNumber = 48;
constexpr std::uint64_t residentKeyBit = std::uint64_t{1} << 63;
constexpr std::uint32_t attrBitmap = 0xB0;
constexpr std::uint32_t attrEnd = 0xFFFFFFFF;
constexpr std::uint64_t maxMftBitmapBytes = 16u << 20;

// The unnamed bitmap attribute's value in a fixed-up record 0; empty when it cannot be had.
Bytes mftBitmap(const ntfsFS& fs, ByteView record) {
  if (record.size() < 24) return {};
  std::size_t off = le16(record, 20);
  while (off >= 24 && record.size() - off >= 24) {
    const std::uint32_t type = le32(record, off);
    const std::size_t length = le32(record, off + 4);
    if (type == attrEnd || length < 24 || length > record.size() - off) return {};
    if (type != attrBitmap || record[off + 9] != 0) {
      off += length;
      continue;
    }
    const ByteView attr = record.subspan(off, length);
    if (attr[8] == 0) {
      const std::size_t valueLength = le32(attr, 16);
      const std::size_t valueOffset = le16(attr, 20);
      if (valueOffset > length || valueLength > length - valueOffset) return {};
      return Bytes(attr.begin() + valueOffset, attr.begin() + valueOffset + valueLength);
    }
    if (length < 64 || le16(attr, 32) >= length) return {};
    const std::uint64_t size = le64(attr, 48);
    Result<std::vector<ntfsRun>> runs = parseNTRuns(attr.subspan(le16(attr, 32)), 0);
    if (!runs || size > maxMftBitmapBytes) return {};
    Bytes bits(size);
    if (!fs.readFromRuns(*runs, 0, bits)) return {};
    return bits;
  }
  return {};
}

class NtfsSweep final : public SweepVolume {
 public:
  // `volumeClusters` is the volume's own cluster count, `clusters` what of it the disk holds.
  NtfsSweep(const ntfsFS& fs, std::uint64_t volumeClusters, std::uint64_t clusters)
      : fs_(fs), mftRecords_(fs.mftSize / fs.recordSize) {
    areaStart = fs.base;
    clusterSize = fs.clusterSize;
    firstCluster = 0;
    clusterCount = clusters;
    for (const ntfsRun& run : fs.mftRuns) {
      if (!run.Sparse && run.LCN >= 0) {
        mft_.push_back({static_cast<std::uint64_t>(run.LCN), run.Clusters, run.VCN});
      }
    }
    std::sort(mft_.begin(), mft_.end(),
              [](const MftPiece& a, const MftPiece& b) { return a.lcn < b.lcn; });
    if (Result<Bytes> record0 = fs.readRecord(0)) mftBits_ = mftBitmap(fs, *record0);
    readBitmap(volumeClusters);
  }

  bool clusterFree(std::uint64_t cluster) const override {
    if (mftVcn(cluster) || cluster / 8 >= bitmap_.size()) return false;
    return (bitmap_[cluster / 8] & (1u << (cluster % 8))) == 0;
  }

  // A format leaves the old records beyond those the new MFT uses in place, also where the new
  // MFT's runs cover them: those the MFT's own bitmap marks unused are looked at too.
  bool inspectAlso(std::uint64_t cluster) const override { return mftVcn(cluster).has_value(); }

  void inspect(std::uint64_t cluster, ByteView bytes, bool, std::vector<OrphanFile>& found) override {
    const std::uint64_t record = fs_.recordSize;
    if (record <= clusterSize) {
      for (std::uint64_t at = 0; at + record <= std::min<std::uint64_t>(clusterSize, bytes.size());
           at += record) {
        inspectRecord(cluster, bytes.subspan(at, record), at, found);
      }
    } else if ((cluster * clusterSize) % record == 0 && bytes.size() >= record) {
      inspectRecord(cluster, bytes.first(record), 0, found);
    }
  }

 private:
  void readBitmap(std::uint64_t volumeClusters) {
    // $Bitmap is record 6: one bit per cluster of the whole volume, set when the cluster is in
    // use. Without it, or when it does not cover the volume, no cluster counts as free: the
    // volume may use any of them. (A disk cut short holds less than the volume: the bitmap is
    // measured against the volume, not against what the disk holds.)
    Result<Bytes> record = fs_.readRecord(6);
    if (!record) {
      rebuildBitmap(volumeClusters, "$Bitmap record unreadable: ", record.error());
      return;
    }
    Result<ntfsRecordInfoResult> info = ntfsRecordInfo(*record);
    if (!info) {
      allocationUnknown = "$Bitmap record unreadable: " + info.error().text();
      return;
    }
    const std::uint64_t needed = volumeClusters / 8 + (volumeClusters % 8 != 0);
    if (info->data.size < needed || info->data.size - needed > fs_.clusterSize) {
      allocationUnknown = "$Bitmap of " + std::to_string(info->data.size) + " bytes for " +
                          std::to_string(volumeClusters) + " clusters";
      return;
    }
    Result<Bytes> bits = fs_.readData(info->data);
    if (!bits) {
      rebuildBitmap(volumeClusters, "$Bitmap unreadable: ", bits.error());
      return;
    }
    bitmap_ = std::move(*bits);
  }

  // A $Bitmap the disk failed to read is rebuilt from the records in use; where even they
  // cannot all be read (record 6 itself among them), or the bitmap is not on the disk at all (a
  // disk cut short, runs that cannot place it), no cluster counts as free.
  void rebuildBitmap(std::uint64_t volumeClusters, std::string_view what, const Error& error) {
    allocationUnknown = std::string(what) + error.text();
    if (!ntfsDiskReadFailure(error)) return;
    Result<Bytes> live = ntfsLiveClusters(fs_, volumeClusters, mftBits_);
    if (!live) {
      allocationUnknown += "; records in use unreadable: " + live.error().text();
      return;
    }
    allocationUnknown.clear();
    bitmap_ = std::move(*live);
    allocationRebuilt = true;
  }

  // The cluster's virtual cluster number in the current MFT, when it holds part of it.
  // Asked for every cluster: a binary search, as a crafted MFT can have thousands of runs.
  std::optional<std::uint64_t> mftVcn(std::uint64_t cluster) const {
    auto after = std::upper_bound(mft_.begin(), mft_.end(), cluster,
                                  [](std::uint64_t c, const MftPiece& p) { return c < p.lcn; });
    // Real MFT runs never overlap; in a crafted list the one starting last at or before wins.
    if (after == mft_.begin()) return std::nullopt;
    const MftPiece& piece = *std::prev(after);
    if (cluster - piece.lcn >= piece.clusters) return std::nullopt;
    return piece.vcn + (cluster - piece.lcn);
  }

  // The record's number in the current MFT, when it lies inside it.
  std::optional<std::uint64_t> currentIndex(std::uint64_t cluster, std::uint64_t within) const {
    const std::optional<std::uint64_t> vcn = mftVcn(cluster);
    if (!vcn) return std::nullopt;
    return (*vcn * clusterSize + within) / fs_.recordSize;
  }

  // Inside the current MFT only an old record is taken: any beyond the MFT's data size (the
  // normal scan reads none there; the MFT's allocation reaches over the old card's records),
  // else one still marked in use that the MFT's bitmap does not count (a record not in use
  // there is the normal scan's).
  bool oldRecordInsideMft(std::uint64_t index, ByteView record) const {
    if (index >= mftRecords_) return true;
    if (index / 8 >= mftBits_.size()) return false;
    const bool used = (mftBits_[index / 8] & (1u << (index % 8))) != 0;
    return !used && (le16(record, 22) & recordInUse) != 0;
  }

  void inspectRecord(std::uint64_t cluster, ByteView bytes, std::uint64_t within,
                     std::vector<OrphanFile>& found) const {
    if (!ntfsHasFileSignature(bytes)) return;
    Bytes record(bytes.begin(), bytes.end());
    if (!ntfsFixup(record, fs_.bps)) return;
    const std::optional<std::uint64_t> index = currentIndex(cluster, within);
    if (index && !oldRecordInsideMft(*index, record)) return;
    if (le16(record, 22) & recordDirectory) return;
    if (le64(record, 32) != 0) return;
    if (le16(record, 4) >= layoutWithRecordNumber && le32(record, 44) < firstUserRecord) return;
    Result<ntfsRecordInfoResult> info = ntfsRecordInfo(record);
    if (!info || info->name.empty() || info->name.starts_with('$') || info->data.size == 0) return;

    // Resident data is told apart by the record's place: its number in the MFT as the normal
    // scan numbers it, else its sector on the volume.
    const std::uint64_t key = index ? *index : (std::uint64_t{1} << 62) | ((cluster * clusterSize + within) / 512);
    OrphanFile file;
    file.name = std::move(info->name);
    file.where = ntfsFoundFile(info->data, key);
    const ntfsDataAttr& data = info->data;
    file.contiguous = data.resident.empty() && data.runs.size() == 1 && !data.runs[0].Sparse &&
                      data.runs[0].LCN >= 0 &&
                      (data.flags & (ntfsAttrCompressed | ntfsAttrEncrypted)) == 0 &&
                      data.runs[0].Clusters * clusterSize >= data.size;
    // The sweep drains every file before its volume goes: a pointer, not a copy of the runs.
    file.read = [fs = &fs_, data = info->data] { return fs->readData(data); };
    file.readRanges = fs_.dataRanges(info->data);
    found.push_back(std::move(file));
  }

  struct MftPiece {
    std::uint64_t lcn, clusters, vcn;
  };
  ntfsFS fs_;
  std::uint64_t mftRecords_;  // records within the MFT's data size
  std::vector<MftPiece> mft_;
  Bytes bitmap_;   // the volume's cluster bitmap
  Bytes mftBits_;  // the MFT's record bitmap
};

}  // namespace

FoundFile ntfsFoundFile(const ntfsDataAttr& data, std::uint64_t residentKey) {
  FoundFile file;
  file.size = data.size;
  for (const ntfsRun& run : data.runs) {
    if (run.Sparse || run.LCN < 0) continue;
    if (file.spans.empty()) file.firstCluster = static_cast<std::uint64_t>(run.LCN);
    file.spans.push_back({static_cast<std::uint64_t>(run.LCN), run.Clusters});
  }
  if (file.spans.empty()) file.firstCluster = residentKeyBit | residentKey;
  return file;
}

std::unique_ptr<SweepVolume> ntfsSweepVolume(const ntfsFS& fs, std::uint64_t diskSize) {
  std::array<std::uint8_t, bootSectorSize> boot{};
  std::uint64_t sectors = 0;
  if (rawReadAt(*fs.f, boot, fs.base)) sectors = le64(boot, 40);
  const std::uint64_t volumeClusters = sectors / fs.spc;
  std::uint64_t clusters = volumeClusters;
  if (diskSize > static_cast<std::uint64_t>(fs.base)) {
    clusters = std::min(clusters, (diskSize - static_cast<std::uint64_t>(fs.base)) / fs.clusterSize);
  }
  return std::make_unique<NtfsSweep>(fs, volumeClusters, clusters);
}

}  // namespace vantrel
