#include "service/status_cache.h"

namespace vantrel {

std::string StatusCache::json(const ScanState& scan) {
  std::lock_guard lock(mu_);
  if (!filled_ || items_ != scan.Items) {
    items_ = scan.Items;
    itemsJson_ = itemsJson(scan.Items);
    filled_ = true;
  }
  return scanStateJson(scan, itemsJson_);
}

}  // namespace vantrel
