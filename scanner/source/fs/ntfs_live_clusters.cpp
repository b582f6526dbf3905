// Every record the MFT holds in use, read for the clusters its attributes' runs cover: the
// volume's allocation as its files describe it, for when $Bitmap cannot be read.
#include <algorithm>

#include "disk/read_ahead.h"
#include "fs/live_clusters.h"
#include "fs/ntfs_volume.h"

// Record header: 22 u16 flags, 0x0001 in use. The MFT's record bitmap: bit n set while
// record n is in use.

namespace vantrel {
namespace {

constexpr std::uint16_t recordInUse = 0x0001;
constexpr std::size_t mftWindowBytes = 1 << 20;

void markRuns(const std::vector<ntfsRun>& runs, std::uint64_t volumeClusters, Bytes& bits) {
  for (const ntfsRun& run : runs) {
    if (run.Sparse || run.LCN < 0) continue;
    const auto first = static_cast<std::uint64_t>(run.LCN);
    if (first >= volumeClusters) continue;
    const std::uint64_t end = first + std::min(run.Clusters, volumeClusters - first);
    for (std::uint64_t c = first; c < end; ++c) {
      bits[c / 8] |= static_cast<std::uint8_t>(1u << (c % 8));
    }
  }
}

}  // namespace

Result<Bytes> ntfsLiveClusters(const ntfsFS& volume, std::uint64_t volumeClusters,
                               ByteView mftBits) {
  ReadAhead window(*volume.f, mftWindowBytes);
  ntfsFS fs = volume;
  fs.mftReads = &window;
  Bytes bits(volumeClusters / 8 + (volumeClusters % 8 != 0));
  markRuns(fs.mftRuns, volumeClusters, bits);
  const std::uint64_t records = fs.recordSize == 0 ? 0 : fs.mftSize / fs.recordSize;
  for (std::uint64_t i = 0; i < records; ++i) {
    const bool counted = i / 8 < mftBits.size();
    if (counted && (mftBits[i / 8] & (1u << (i % 8))) == 0) continue;
    const Result<Bytes> record = fs.readRecord(i);
    if (!record) return fail("record " + std::to_string(i) + ": " + record.error().text());
    // Without the MFT's bitmap, a record never written (no signature) holds no file.
    if (!ntfsHasFileSignature(*record)) {
      if (counted) return fail("record " + std::to_string(i) + " in use but not a record");
      continue;
    }
    if ((le16(*record, 22) & recordInUse) == 0) continue;
    const Result<std::vector<ntfsRun>> runs = ntfsAttributeRuns(*record);
    if (!runs) return fail("record " + std::to_string(i) + ": " + runs.error().text());
    markRuns(*runs, volumeClusters, bits);
  }
  return bits;
}

}  // namespace vantrel
