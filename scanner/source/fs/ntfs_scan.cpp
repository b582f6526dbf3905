// The deleted-record walk: NTFS clears a record's in-use flag on deletion but leaves its
// name and data runs until the record is reused, so every file record not in use is a
// candidate, read in ascending record number.
#include <algorithm>
#include <cstdint>
#include <string>

#include "fs/ntfs_orphans.h"
#include "fs/ntfs_volume.h"
#include "fs/read_budget.h"
#include "validate/candidate.h"
#include "validate/candidate_queue.h"

namespace vantrel {
namespace {

constexpr std::uint64_t kMaxRecordsScanned = 5'000'000;
constexpr std::uint64_t kProgressEvery = 250;
constexpr std::uint16_t kRecordInUse = 0x0001;
constexpr std::uint16_t kRecordDirectory = 0x0002;
constexpr std::size_t kMftWindowBytes = 1 << 20;
constexpr std::string_view kDefaultNote = "NTFS MFT 记录已标记为未使用；数据区仍需验证";

void publishProgress(ScanReport& report, std::uint64_t i, std::uint64_t count) {
  // The walk spans 12 to 69 percent of the whole scan.
  const auto progress = static_cast<std::int64_t>(12 + i * 58 / count);
  report.progress("正在扫描 NTFS MFT：" + std::to_string(i) + " / " + std::to_string(count),
                  progress);
}

// The run, or gap in the run list, that holds the start of record `index`: the first record
// starting at or after its end, and whether it is a sparse run. Past the last run there is
// no end. Mirrors how readFromRuns finds a run.
struct Stretch {
  std::uint64_t nextRecord = UINT64_MAX;
  bool sparse = false;
};

Stretch stretchOf(const ntfsFS& fs, std::uint64_t index) {
  std::uint64_t offset = 0;
  if (__builtin_mul_overflow(index, fs.recordSize, &offset)) return {};
  for (const ntfsRun& run : fs.mftRuns) {
    const auto [runStart, runEnd] = fs.runSpan(run);
    if (offset >= runEnd) continue;
    const bool inGap = offset < runStart;
    const std::uint64_t end = inGap ? runStart : runEnd;
    if (end == UINT64_MAX) return {};
    return {end / fs.recordSize + (end % fs.recordSize != 0), !inGap && run.Sparse};
  }
  return {};
}

// Failures that every record starting later in the same run (or gap) meets as well: the run
// maps past the disk's end or past all runs, lies in a gap, or has no place on the volume.
// A read error of the device itself says nothing about the next sector.
bool failsAlikeAcrossTheRun(const Error& error) {
  return error == Error::unexpectedEndOfFile() || error.text() == ntfsRunlistGap ||
         error.text() == ntfsNegativeLcn;
}

}  // namespace

Result<std::vector<Item>> ntfsFS::scanDeleted(ScanReport& report, const ScanTuning& tuning,
                                              std::vector<Item> listed) const {
  if (tuning.readAhead && !mftReads) {
    ReadAhead mft(*f, kMftWindowBytes);
    ntfsFS windowed = *this;
    windowed.mftReads = &mft;
    return windowed.scanDeleted(report, tuning, std::move(listed));
  }
  std::vector<Item> items = std::move(listed);
  int previewCount = 0;
  // Once the candidates recorded fill the list, the walk reads on through the MFT only to count
  // the deleted files left out (their data is not read), so the user learns how many there are.
  ReadBudget budget;
  CandidateQueue candidates(items, previewCount, report, tuning.verdictWorkers, true,
                            tuning.itemLimit);
  const std::uint64_t total = mftSize / recordSize;
  if (total == 0) return items;
  const std::uint64_t count = std::min(total, kMaxRecordsScanned);

  // A damaged record 0 can claim millions of records over sparse runs or runs past the disk's
  // end. Those records are passed over without reading once one of them shows why it cannot
  // be used; the position is still published as if each had been read.
  std::uint64_t skipUntil = 0;
  std::uint64_t unreadableRecords = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (i % kProgressEvery == 0) {
      candidates.then([&report, i, count] { publishProgress(report, i, count); });
    }
    if (i < skipUntil) continue;

    Result<Bytes> record = readRecord(i);
    if (!record && ntfsDiskReadFailure(record.error())) ++unreadableRecords;
    if (!record || !ntfsHasFileSignature(*record)) {
      const Stretch stretch = stretchOf(*this, i);
      if (stretch.sparse || (!record && failsAlikeAcrossTheRun(record.error()))) {
        skipUntil = stretch.nextRecord;
      }
      continue;
    }
    const std::uint16_t flags = le16(*record, 22);
    if (flags & (kRecordInUse | kRecordDirectory)) continue;

    Result<ntfsRecordInfoResult> info = ntfsRecordInfo(*record);
    if (!info || info->name.empty() || info->data.size == 0) continue;
    const ntfsDataAttr& data = info->data;
    FoundFile where = ntfsFoundFile(data, i);
    if (tuning.reported && relevantName(info->name).ok) tuning.reported->push_back(where);
    candidates.record(info->name, data.size, kDefaultNote,
                      budget.guard(where, [&] { return readData(data); }),
                      budget.guard(where, dataRanges(data)));
  }
  candidates.finish();
  if (unreadableRecords > 0) report.gap(ScanGap::unreadableMftRecord, unreadableRecords);
  return items;
}

}  // namespace vantrel
