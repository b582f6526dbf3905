/*
 * Turns a directory's cluster chain into its bytes. readDirectoryChain follows the chain into
 * pieces of disk offsets and hands each to appendDirectoryClusters, which plans joined reads over
 * the sorted offsets, performs them, then copies the clusters out in chain order. A cluster whose
 * joined read was given up goes through appendOneCluster. The pieces share one output buffer, so
 * the byte limit counts the whole directory.
 */
#include "fs/directory_clusters.h"

#include <algorithm>
#include <unordered_set>

#include "disk/raw_reader.h"

namespace vantrel {
namespace {

// One cluster read alone: whole, nothing where the disk ended before it, or the read error.
Status appendOneCluster(Device& disk, std::int64_t at, std::uint64_t clusterSize, Bytes& out) {
  Bytes cluster(clusterSize);
  Result<std::size_t> r = rawReadAt(disk, cluster, at);
  if (!r && !r.error().isEndOfFile()) r = readOnceMoreOrLocateBadBlocks(disk, cluster, at, r.error());
  if (!r && !r.error().isEndOfFile()) return fail(r.error());
  out.insert(out.end(), cluster.begin(), cluster.begin() + static_cast<std::ptrdiff_t>(r.value_or(0)));
  return {};
}

// Neighbouring clusters read in one request. `alone` when the read met the disk's end or its
// loss: each cluster is then read by itself, which tells those cases apart exactly.
struct JoinedRead {
  std::int64_t start = 0;
  Bytes bytes;
  std::vector<UnreadablePart> lost;
  bool alone = false;
};

// Sorting lets one pass find neighbours, and duplicates share a read. With 32 KiB clusters at 0,
// 64 KiB and 256 KiB, the first gap of 32 KiB is read along, giving a 96 KiB read; the next, 160
// KiB, exceeds the gap limit and starts a second read.
std::vector<JoinedRead> planJoinedReads(std::vector<std::int64_t> starts, std::uint64_t clusterSize) {
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  const auto cs = static_cast<std::int64_t>(clusterSize);
  const auto gapLimit = static_cast<std::int64_t>(seekCostBytes);
  const auto lengthLimit = static_cast<std::int64_t>(std::max(maxJoinedReadBytes, clusterSize));
  std::vector<JoinedRead> reads;
  std::int64_t end = 0;
  for (const std::int64_t at : starts) {
    const bool joins = !reads.empty() && at - end <= gapLimit &&
                       at + cs - reads.back().start <= lengthLimit;
    if (!joins) reads.push_back({.start = at, .bytes = {}, .lost = {}, .alone = false});
    end = at + cs;
    reads.back().bytes.resize(static_cast<std::size_t>(end - reads.back().start));
  }
  return reads;
}

void readJoined(Device& disk, JoinedRead& read) {
  const Result<std::size_t> r = rawReadAt(disk, read.bytes, read.start);
  if (r) return;
  // Only a failure that could be searched down to its bad blocks keeps the buffer in use.
  if (!isReadFailure(r.error()) || !readAroundFailure(disk, read.bytes, read.start, r.error(), read.lost)) {
    read.alone = true;
    return;
  }
  // Only a cluster over a block that failed alone fails; the rest of the read is data.
}

}  // namespace

Result<bool> appendDirectoryClusters(Device& disk,
                                     const std::vector<std::optional<std::int64_t>>& offsets,
                                     std::uint64_t clusterSize, bool join, std::size_t limit,
                                     Bytes& out) {
  std::vector<JoinedRead> reads;
  if (join) {
    std::vector<std::int64_t> starts;
    for (const std::optional<std::int64_t>& at : offsets) {
      if (at) starts.push_back(*at);
    }
    reads = planJoinedReads(std::move(starts), clusterSize);
    for (JoinedRead& read : reads) readJoined(disk, read);
  }
  const auto cs = static_cast<std::int64_t>(clusterSize);
  for (const std::optional<std::int64_t>& at : offsets) {
    // Checked before each cluster, so `out` can pass the limit by almost one cluster.
    if (out.size() >= limit) return false;
    if (!at) continue;  // no place on any disk: reads as nothing
    // The read before the first one starting beyond the cluster holds it. The order of the tests
    // matters: without `join` there are no reads, and the iterator must not be stepped back.
    auto holder = std::upper_bound(reads.begin(), reads.end(), *at,
                                   [](std::int64_t x, const JoinedRead& r) { return x < r.start; });
    if (!join || holder == reads.begin() || (--holder)->alone) {
      if (Status one = appendOneCluster(disk, *at, clusterSize, out); !one) return fail(one.error());
      continue;
    }
    for (const UnreadablePart& part : holder->lost) {
      // Both ranges are half-open: a cluster at 65536 of 32768 bytes ends at 98304, and a bad part
      // starting there does not fail it.
      if (part.from < *at + cs && *at < part.to) return fail(part.error);
    }
    const auto from = holder->bytes.begin() + (*at - holder->start);
    out.insert(out.end(), from, from + cs);
  }
  return true;
}

Result<Bytes> readDirectoryChain(Device& disk, const DirectoryChain& chain, bool join,
                                 std::size_t maxClusters, std::size_t limit) {
  Bytes result;
  std::unordered_set<std::uint32_t> read;
  std::optional<std::uint32_t> c = chain.first;
  while (c) {
    std::vector<std::optional<std::int64_t>> piece;
    // At 32 KiB per cluster a piece closes after 128 clusters.
    while (c && (piece.empty() || piece.size() * chain.clusterSize < maxJoinedReadBytes)) {
      // `read` spans all pieces, so a loop longer than one piece is still caught. Stopping is no
      // error: clusters already in the piece are read, and an invalid first cluster gives an empty
      // result.
      if (read.size() >= maxClusters || *c < 2 || *c >= chain.clusterEnd || read.contains(*c)) {
        c.reset();
        break;
      }
      read.insert(*c);
      piece.push_back(chain.offsetOf(*c));
      c = chain.next(*c);
    }
    const Result<bool> whole =
        appendDirectoryClusters(disk, piece, chain.clusterSize, join, limit, result);
    if (!whole) return fail(whole.error());
    if (!*whole) break;
  }
  return result;
}

}  // namespace vantrel
