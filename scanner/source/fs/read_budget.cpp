/*
 * Keeps disjoint cluster ranges with a read count each, and decides from them whether a file's
 * data may be read again. While no cluster of the file has reached the limit, take raises the
 * counts; past it the allowance pays and the counts stay. The guarded readers call back into this
 * budget, which must outlive them.
 */
#include "fs/read_budget.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "validate/video_check.h"

namespace vantrel {
namespace {

// Hostile spans could otherwise grow the record without bound; a full record reads no more.
constexpr std::size_t maxSegments = 1'000'000;

// Held at UINT64_MAX, since a wrapped end would fall before the start.
std::uint64_t spanEnd(const ClusterSpan& span) {
  return span.first + std::min(span.count, UINT64_MAX - span.first);
}

}  // namespace

// Makes `at` a segment boundary, both halves keeping the count: [10, 20) read twice, split at 15,
// gives [10, 15) and [15, 20), each read twice.
void ReadBudget::split(std::uint64_t at) {
  auto it = segments_.upper_bound(at);
  if (it == segments_.begin()) return;
  --it;
  if (it->first < at && at < it->second.end) {
    segments_.emplace(at, Segment{it->second.end, it->second.reads});
    it->second.end = at;
  }
}

bool ReadBudget::withinCounts(const FoundFile& file) const {
  for (const ClusterSpan& span : file.spans) {
    if (span.count == 0) continue;
    const std::uint64_t end = spanEnd(span);
    auto it = segments_.upper_bound(span.first);
    // The segment before may start ahead of the span and still reach into it.
    if (it != segments_.begin()) --it;
    for (; it != segments_.end() && it->first < end; ++it) {
      if (it->second.end > span.first && it->second.reads >= timesOver_) return false;
    }
  }
  return true;
}

bool ReadBudget::take(const FoundFile& file) {
  return take(file, file.size);
}

bool ReadBudget::take(const FoundFile& file, std::uint64_t charge) {
  if (!withinCounts(file)) {
    if (charge > allowance_) return false;
    allowance_ -= charge;
    return true;
  }
  if (segments_.size() + 3 * file.spans.size() > maxSegments) return false;
  for (const ClusterSpan& span : file.spans) {
    if (span.count == 0) continue;
    const std::uint64_t end = spanEnd(span);
    // With [0, 15) read once, a span [10, 20) leaves [0, 10) at 1, [10, 15) at 2 and [15, 20) at
    // 1.
    split(span.first);
    split(end);
    // Raise what lies inside, then fill the gaps between with segments read once.
    std::uint64_t at = span.first;
    auto it = segments_.lower_bound(span.first);
    while (at < end) {
      if (it != segments_.end() && it->first == at) {
        ++it->second.reads;
        at = it->second.end;
        ++it;
        continue;
      }
      const std::uint64_t gapEnd = it != segments_.end() ? std::min(end, it->first) : end;
      segments_.emplace_hint(it, at, Segment{gapEnd, 1});
      at = gapEnd;
    }
  }
  return true;
}

DataReader ReadBudget::guard(FoundFile file, DataReader read) {
  return [this, file = std::move(file), read = std::move(read)]() -> Result<Bytes> {
    if (!take(file)) return fail(std::string(readBudgetNote));
    return read();
  };
}

RangeReader ReadBudget::guard(FoundFile file, RangeReader read) {
  // Copies of the reader share this decision, so a refusal holds for later parts too.
  auto allowed = std::make_shared<std::optional<bool>>();
  const std::uint64_t size = read.size;
  return {size, [this, file = std::move(file), read = std::move(read.read), allowed](
                    std::uint64_t offset, std::size_t length) -> Result<Bytes> {
            if (!*allowed) *allowed = take(file, std::min(file.size, maxVideoReadBytes));
            if (!**allowed) return fail(std::string(readBudgetNote));
            return read(offset, length);
          }};
}

}  // namespace vantrel
