/*
 * Encodes the item list again only when it differs from the kept copy; the lock also covers
 * building the reply.
 */
#include "service/status_cache.h"

namespace vantrel {

std::string StatusCache::json(const ScanState& scan) {
  std::lock_guard lock(mu_);
  if (items_ != scan.Items) {
    items_ = scan.Items;
    itemsJson_ = itemsJson(scan.Items);
  }
  return scanStateJson(scan, itemsJson_);
}

}  // namespace vantrel
