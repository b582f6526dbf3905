/*
 * Walks a FAT volume's live directory tree from the root and hands each deleted file that still
 * has a first cluster and a size to a candidate queue. scanDeleted may first call itself on copies
 * of the volume that add read-ahead windows and a set for unreadable FAT blocks; the innermost
 * call does the walk. There each directory has a cursor, so the pass over its entries can stop at
 * a subdirectory and later go on behind it.
 */
#include <optional>
#include <set>

#include "fs/directory_walk.h"
#include "fs/fat32_volume.h"
#include "fs/read_budget.h"
#include "fs/walk_progress.h"
#include "validate/candidate.h"
#include "validate/candidate_queue.h"

// Directory entry, 32 bytes:
//   0   u8   0x00 ends the directory; 0xE5 marks a deleted entry
//   0   8    short name, 8 extension (see fatShortName)
//   11  u8   attributes: exactly 0x0F is a long-name slot; bit 0x10 a directory
//   20  u16  high 16 bits of the first cluster
//   26  u16  low 16 bits of the first cluster
//   28  u32  file size in bytes

namespace vantrel {
namespace {

constexpr std::size_t entrySize = 32;
constexpr std::uint8_t endOfDirectory = 0x00;
constexpr std::uint8_t deletedMark = 0xE5;
constexpr std::uint8_t longNameAttributes = 0x0F;
constexpr std::uint8_t directoryAttribute = 0x10;

// The walker's place in one directory, with the deleted long-name slots met since the last
// other entry (each directory has its own).
struct Fat32Cursor {
  explicit Fat32Cursor(Bytes b) : bytes(std::move(b)) {}
  Bytes bytes;
  std::size_t pos = 0;
  std::vector<fatDirEntry> pendingSlots;
  std::optional<TreeShare> share;  // of the walk's progress
};

}  // namespace

Result<std::vector<Item>> fat32FS::scanDeleted(ScanReport& report, const ScanTuning& tuning,
                                               std::vector<Item> listed) const {
  // The copy has fatReads set, so the inner call cannot enter this branch again. The windows are
  // locals of this block and end with it.
  if (tuning.readAhead && !fatReads) {
    ReadAhead fat(*f, defaultReadAheadBytes, fatReadAheadWindows), directories(*f);
    fat32FS windowed = *this;
    windowed.fatReads = &fat;
    windowed.dirReads = &directories;
    return windowed.scanDeleted(report, tuning, std::move(listed));
  }
  // The set holds a block once, however many folders it cuts. When the caller supplies the set, no
  // gap is told here.
  if (!lostFatBlocks) {
    std::set<std::int64_t> lost;
    fat32FS telling = *this;
    telling.lostFatBlocks = &lost;
    Result<std::vector<Item>> items = telling.scanDeleted(report, tuning, std::move(listed));
    if (!lost.empty()) report.gap(ScanGap::unreadableFatBlock, lost.size());
    return items;
  }
  std::vector<Item> items = std::move(listed);
  int previewCount = 0;
  ReadBudget budget;
  CandidateQueue candidates(items, previewCount, report, tuning.verdictWorkers, false,
                            tuning.itemLimit);
  WalkProgress progress(candidates, report, filesystem());

  auto nextSubdirectory = [&](Fat32Cursor& dir) -> std::optional<std::uint32_t> {
    // The share starts out empty, so this must come before the lines that dereference it.
    progress.arrive(dir.share);
    progress.at(*dir.share, dir.pos, dir.bytes.size());
    for (; dir.pos + entrySize <= dir.bytes.size(); dir.pos += entrySize) {
      const ByteView e = ByteView(dir.bytes).subspan(dir.pos, entrySize);
      const std::uint8_t first = e[0];
      const std::uint8_t attributes = e[11];
      if (first == endOfDirectory) {
        // A further call for this directory then finds nothing left, whatever bytes follow the end
        // mark.
        dir.pos = dir.bytes.size();
        progress.at(*dir.share, dir.pos, dir.bytes.size());
        return std::nullopt;
      }
      if (attributes == longNameAttributes) {
        if (first == deletedMark) {
          fatDirEntry slot;
          std::copy(e.begin(), e.end(), slot.begin());
          dir.pendingSlots.push_back(slot);
        } else {
          // A live slot belongs to another entry's name, so the deleted slots before it must not
          // be joined to a later deleted file.
          dir.pendingSlots.clear();
        }
        continue;
      }
      const std::uint32_t cluster = (static_cast<std::uint32_t>(le16(e, 20)) << 16) | le16(e, 26);
      const std::uint32_t size = le32(e, 28);
      const bool isDirectory = (attributes & directoryAttribute) != 0;

      if (first != deletedMark && isDirectory && cluster >= 2) {
        // Following "." or ".." would lead back into this directory or its parent.
        const std::string name = fatShortName(e, false);
        if (name != "." && name != "..") {
          dir.pendingSlots.clear();
          progress.descend(*dir.share, dir.pos, dir.pos + entrySize, dir.bytes.size());
          // The return skips the loop's own step; without this one the next call would find the
          // same subdirectory again.
          dir.pos += entrySize;
          return cluster;
        }
      }
      if (first == deletedMark && !isDirectory && cluster >= 2 && size > 0) {
        std::string name = deletedLFN(dir.pendingSlots);
        // With no slots, a deleted REPORT.TXT becomes "?EPORT.TXT", its first character being
        // overwritten by the mark.
        if (name.empty()) name = fatShortName(e, true);
        progress.at(*dir.share, dir.pos, dir.bytes.size());
        FoundFile where = contiguousFile(cluster, size, clusterSize);
        if (tuning.reported && relevantName(name).ok) tuning.reported->push_back(where);
        // The reader holds `this`, which may be one of the copies made above, so it must not run
        // after scanDeleted returns.
        const DataReader reader = [this, cluster, size] {
          return readContiguous(cluster, static_cast<std::int64_t>(size));
        };
        candidates.record(name, size, defaultNote(), budget.guard(where, reader),
                          budget.guard(where, contiguousRanges(cluster, size)));
      }
      dir.pendingSlots.clear();
    }
    progress.at(*dir.share, dir.pos, dir.bytes.size());
    return std::nullopt;
  };

  std::uint64_t foldersGivenUp = 0;
  const Status root = walkDirectoryTree<Fat32Cursor>(
      rootCluster, [this](std::uint32_t c) { return readDir(c); }, nextSubdirectory,
      [&](std::uint32_t, const Error&) { ++foldersGivenUp; });
  // The root's error is looked at last, so the queue is finished and the folder gap told on that
  // path too.
  candidates.finish();
  if (foldersGivenUp > 0) report.gap(ScanGap::unreadableFolder, foldersGivenUp);
  if (!root) return fail(root.error());
  return items;
}

}  // namespace vantrel
