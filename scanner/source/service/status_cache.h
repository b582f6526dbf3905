#pragma once
// The status reply for pages that poll it. A finished scan's item list (up to 5000 entries)
// goes out unchanged with every poll; comparing it with the list encoded last time costs a
// small fraction of encoding it again, and the reply stays byte for byte what a fresh
// encoding would give.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "scan/scan_state.h"

namespace vantrel {

class StatusCache {
 public:
  // The record as scanStateJson(scan) gives it. Safe from several threads at once; the caller
  // holds `scan` still (the state's read lock) meanwhile.
  std::string json(const ScanState& scan);

 private:
  std::mutex mu_;
  std::optional<std::vector<Item>> items_;  // the list itemsJson_ was made from
  std::string itemsJson_ = "null";
};

}  // namespace vantrel
