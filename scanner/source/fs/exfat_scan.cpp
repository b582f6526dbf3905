/*
 * Finds deleted files in the exFAT directories still in use. scanDeleted may first call itself on
 * copies of the volume that carry read-ahead windows and a set for lost FAT blocks; the innermost
 * call walks the tree. There each folder's entries are parsed in order: a live subfolder is handed
 * to the walk, a deleted file is queued as a candidate with readers for its data.
 */
#include <optional>
#include <set>

#include "fs/directory_walk.h"
#include "fs/exfat_entry.h"
#include "fs/exfat_volume.h"
#include "fs/read_budget.h"
#include "fs/walk_progress.h"
#include "validate/candidate.h"
#include "validate/candidate_queue.h"

// Directory entries are 32 bytes; the type byte (0) has the in-use bit 0x80, its low 7 bits
// give the kind (secondary entries count whatever their own in-use bit says):
//   0x00             end of directory
//   0x85 / 0x05      file entry: 1 u8 secondary count; 4 u16 attributes, 0x10 = directory
//   0xC0 / 0x40      stream extension: 1 u8 flags, 0x02 = no FAT chain; 3 u8 name length;
//                    20 u32 first cluster; 24 u64 data length
//   0xC1 / 0x41      file name: 15 UTF-16LE units at 2..31

namespace vantrel {
namespace {

using namespace exfat;

struct ExfatCursor {
  explicit ExfatCursor(Bytes b) : bytes(std::move(b)) {}
  Bytes bytes;
  std::size_t pos = 0;
  std::optional<TreeShare> share;  // of the walk's progress
};

}  // namespace

Result<std::vector<Item>> exfatFS::scanDeleted(ScanReport& report, const ScanTuning& tuning,
                                               std::vector<Item> listed) const {
  // The copy has fatReads set, so the nested call skips this branch. It points at the two locals,
  // which live until that call returns.
  if (tuning.readAhead && !fatReads) {
    ReadAhead fat(*f, defaultReadAheadBytes, fatReadAheadWindows), directories(*f);
    exfatFS windowed = *this;
    windowed.fatReads = &fat;
    windowed.dirReads = &directories;
    windowed.dataInRuns = true;
    return windowed.scanDeleted(report, tuning, std::move(listed));
  }
  if (!lostFatBlocks) {
    std::set<std::int64_t> lost;
    exfatFS telling = *this;
    telling.lostFatBlocks = &lost;
    Result<std::vector<Item>> items = telling.scanDeleted(report, tuning, std::move(listed));
    // The set counts a block once however often it is met, and the gap is reported even when the
    // scan failed.
    if (!lost.empty()) report.gap(ScanGap::unreadableFatBlock, lost.size());
    return items;
  }
  std::vector<Item> items = std::move(listed);
  int previewCount = 0;
  ReadBudget budget;
  CandidateQueue candidates(items, previewCount, report, tuning.verdictWorkers, false,
                            tuning.itemLimit);
  WalkProgress progress(candidates, report, "exFAT");

  auto nextSubdirectory = [&](ExfatCursor& dir) -> std::optional<std::uint32_t> {
    progress.arrive(dir.share);
    progress.at(*dir.share, dir.pos, dir.bytes.size());
    const ByteView bytes(dir.bytes);
    while (dir.pos + entrySize <= bytes.size()) {
      const std::size_t i = dir.pos;
      const std::uint8_t type = bytes[i];
      if (type == 0x00) {
        dir.pos = bytes.size();
        progress.at(*dir.share, dir.pos, bytes.size());
        return std::nullopt;
      }
      if ((type & kindMask) != kindFile) {
        dir.pos += entrySize;
        continue;
      }
      const std::size_t secondaries = bytes[i + 1];
      // Three secondaries make a 128-byte set, so one starting at 64 ends at 192. A count that
      // does not fit advances by one entry only, leaving the entries after it to be looked at
      // themselves.
      const std::size_t setEnd = i + entrySize * (secondaries + 1);
      if (secondaries == 0 || secondaries > maxSecondaryCount || setEnd > bytes.size()) {
        dir.pos += entrySize;
        continue;
      }
      // Moved on before a subfolder is returned, so parsing resumes after its set. Otherwise the
      // same folder would be returned without end, since the walk does not enter a visited one
      // again.
      dir.pos = setEnd;

      std::optional<ByteView> stream;
      std::vector<ByteView> nameEntries;
      for (std::size_t at = i + entrySize; at < setEnd; at += entrySize) {
        const ByteView secondary = bytes.subspan(at, entrySize);
        const std::uint8_t kind = secondary[0] & kindMask;
        if (kind == kindStream) stream = secondary;
        if (kind == kindFileName) nameEntries.push_back(secondary);
      }
      if (!stream) continue;

      const bool inUse = (type & inUseBit) != 0;
      const bool isDirectory = (le16(bytes, i + 4) & directoryAttribute) != 0;
      const std::uint32_t first = le32(*stream, 20);
      const std::uint64_t length = le64(*stream, 24);
      if (inUse && isDirectory && first >= 2) {
        progress.descend(*dir.share, i, setEnd, bytes.size());
        return first;
      }
      // Deleted folders are neither recorded nor entered, and live files are passed over.
      if (!inUse && !isDirectory && length != 0 && first >= 2) {
        progress.at(*dir.share, dir.pos, bytes.size());
        const std::string name = utf16Name(nameEntries, (*stream)[3]);
        // `where` claims consecutive clusters even if the stream's flag says the data follows the
        // FAT; the readers below do heed the flag.
        FoundFile where = contiguousFile(first, length, clusterSize);
        if (tuning.reported && relevantName(name).ok) tuning.reported->push_back(where);
        const bool contiguous = ((*stream)[1] & noFatChainFlag) != 0;
        // Plain values are captured, not the stream view, because the folder's bytes go when the
        // walk leaves it.
        const DataReader reader = [this, first, length, contiguous] {
          return readFile(first, length, contiguous);
        };
        candidates.record(name, length, exfatDefaultNote, budget.guard(where, reader),
                          budget.guard(where, fileRanges(first, length, contiguous)));
      }
    }
    progress.at(*dir.share, dir.pos, bytes.size());
    return std::nullopt;
  };

  std::uint64_t foldersGivenUp = 0;
  const Status root = walkDirectoryTree<ExfatCursor>(
      rootCluster, [this](std::uint32_t c) { return readDir(c); }, nextSubdirectory,
      [&](std::uint32_t, const Error&) { ++foldersGivenUp; });
  // The readers hold `this` and the results land in `items`, so the queue is finished before
  // either can go, also when the root could not be read.
  candidates.finish();
  if (foldersGivenUp > 0) report.gap(ScanGap::unreadableFolder, foldersGivenUp);
  // Only the root's failure fails the scan; a lost subfolder is told as a gap.
  if (!root) return fail(root.error());
  return items;
}

}  // namespace vantrel
