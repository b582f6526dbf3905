#pragma once
// The clusters of one directory, read in chain order. Read one by one, a directory laid out in
// pieces costs a device read per cluster; read through a 256 KiB window per cluster it costs
// 8 to 64 times its bytes. Joined, the clusters that lie near each other on the disk are read
// together, and a gap between two of them is read along only when reading it costs less than
// the seek it saves. Either way every cluster gives what its own read would give: a failed
// joined read is searched down to its bad blocks, and only a cluster over one of them fails.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "common/bytes.h"
#include "common/error.h"
#include "disk/device.h"

namespace vantrel {

// A card reader streams ~90 MB/s and manages ~900 reads per second: a seek costs the time of
// about 100 KB read, so a gap up to this size is cheaper to read along than to skip.
inline constexpr std::uint64_t seekCostBytes = 96 * 1024;
// The most one joined read takes (memory, and the cost of searching a failure down).
inline constexpr std::uint64_t maxJoinedReadBytes = 4u << 20;

// Appends the clusters at `offsets` (chain order; nothing for a cluster that cannot lie on a
// disk) to `out`, each as its own read gives it: whole; nothing when the disk ends before it;
// a read error (after one more try) fails the directory. `join` reads neighbours together, as
// above; otherwise one read per cluster. Appending stops once `out` holds `limit` bytes or
// more: the answer is false then, true when every cluster was appended.
Result<bool> appendDirectoryClusters(Device& disk,
                                     const std::vector<std::optional<std::int64_t>>& offsets,
                                     std::uint64_t clusterSize, bool join, std::size_t limit,
                                     Bytes& out);

// A directory's cluster chain as its volume gives it. Valid clusters are 2 .. clusterEnd - 1.
struct DirectoryChain {
  std::uint32_t first = 0;
  std::uint32_t clusterEnd = 0;
  std::uint64_t clusterSize = 0;
  // Where a cluster lies on the disk; nothing when it cannot lie on any.
  std::function<std::optional<std::int64_t>(std::uint32_t)> offsetOf;
  // The cluster after this one; nothing at the chain's end or where the FAT cannot be read.
  std::function<std::optional<std::uint32_t>(std::uint32_t)> next;
};

// A directory's bytes: its chain followed a joined read's worth at a time, at most
// `maxClusters` clusters, a loop ending at the repeat, each piece appended as
// appendDirectoryClusters appends it, up to `limit` bytes.
Result<Bytes> readDirectoryChain(Device& disk, const DirectoryChain& chain, bool join,
                                 std::size_t maxClusters, std::size_t limit);

}  // namespace vantrel
