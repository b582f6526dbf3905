#pragma once
// What a running scan tells whoever follows it. The scanners and the candidate procedure are
// handed one and know nothing of who listens: the server's one process-wide scan state, or a
// state of its own in the headless scanner and in tests, so two scans can run side by side.
//
// A scan calls it from the thread that walks the volume, never while it holds the data of a
// disk read in flight; an implementation may take a lock for the few fields it changes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "validate/item.h"

namespace vantrel {

// What a scan could not read, or read and then left out, each of which may hide deleted files
// from the list. Counted, so the user is told about each kind once, with its number.
enum class ScanGap : std::size_t {
  unreadableFolder,     // a folder whose entries could not be read
  unreadableFatBlock,   // a FAT block unreadable in every copy: chains through it are cut
  rebuiltBitmap,        // the allocation bitmap was unreadable and was rebuilt from live files
  unreadableMftRecord,  // an MFT record unreadable in the MFT and its mirror
  unreadableRoot,       // the root folder could not be read: the folder walk found nothing
  unreadableSector,     // a 512-byte sector that could not be read
  unlistedDeleted,      // a deleted file seen after the list was full
  unscannedVolume,      // a volume that could not be opened or walked
};
inline constexpr std::size_t scanGapKinds = 8;
using ScanGaps = std::array<std::uint64_t, scanGapKinds>;

class ScanReport {
 public:
  virtual ~ScanReport() = default;

  // `item` was appended to the scan's list, which now holds `listLength` items: the found count
  // becomes that length, and the verified, previewable and damaged counts rise by the item.
  virtual void itemAdded(const Item& item, std::size_t listLength) = 0;

  // Whether another thumbnail may be stored: fewer than 60 counted as previewable so far.
  virtual bool mayStorePreview() const = 0;

  // The phase text shown to the user and the percentage of the whole scan.
  virtual void progress(std::string phase, std::int64_t percent) = 0;

  // `count` more of `kind` (see ScanGap): the scan's warning says so.
  virtual void gap(ScanGap kind, std::uint64_t count = 1) = 0;
};

}  // namespace vantrel
