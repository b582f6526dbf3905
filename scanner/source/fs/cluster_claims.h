#pragma once
// Clusters claimed by files found by name, as disjoint [first, end) ranges, so that the deep
// sweep never carves from them. Bounded: hostile directories can name millions of runs.
#include <algorithm>
#include <cstdint>
#include <map>

#include "fs/found_files.h"

namespace vantrel {

class ClusterClaims {
 public:
  bool overlaps(std::uint64_t first, std::uint64_t end) const {
    auto it = ranges_.upper_bound(first);
    if (it != ranges_.begin() && std::prev(it)->second > first) return true;
    return it != ranges_.end() && it->first < end;
  }
  void add(ClusterSpan span) {
    if (span.count == 0 || ranges_.size() >= maxRanges) return;
    std::uint64_t first = span.first;
    std::uint64_t end = first + std::min(span.count, UINT64_MAX - first);
    auto it = ranges_.upper_bound(first);
    if (it != ranges_.begin() && std::prev(it)->second >= first) --it;
    while (it != ranges_.end() && it->first <= end) {
      first = std::min(first, it->first);
      end = std::max(end, it->second);
      it = ranges_.erase(it);
    }
    ranges_.emplace(first, end);
  }

 private:
  static constexpr std::size_t maxRanges = 1'000'000;
  std::map<std::uint64_t, std::uint64_t> ranges_;
};

}  // namespace vantrel
