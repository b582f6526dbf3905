#pragma once
// What a running scan tells whoever follows it. The scanners and the candidate procedure are
// handed one and know nothing of who listens: the server's one process-wide scan state, or a
// state of its own in the headless scanner and in tests, so two scans can run side by side.
//
// A scan calls it from the thread that walks the volume, never while it holds the data of a
// disk read in flight; an implementation may take a lock for the few fields it changes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "validate/item.h"

namespace vantrel {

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
};

}  // namespace vantrel
