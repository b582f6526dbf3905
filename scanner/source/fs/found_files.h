#pragma once
// Where the files a scan reported keep their data, so that a deep sweep neither reports the
// same file twice nor carves a picture out of a file already found by name.
#include <cstdint>
#include <vector>

namespace vantrel {

// `count` clusters from cluster number `first`, as the volume numbers them.
struct ClusterSpan {
  std::uint64_t first = 0;
  std::uint64_t count = 0;
};

struct FoundFile {
  std::uint64_t firstCluster = 0;
  std::uint64_t size = 0;  // recorded size in bytes
  std::vector<ClusterSpan> spans;
};

// The spans of `size` bytes in consecutive clusters of `clusterSize` from `first`.
inline FoundFile contiguousFile(std::uint64_t first, std::uint64_t size,
                                std::uint64_t clusterSize) {
  const std::uint64_t clusters = clusterSize == 0 ? 0 : size / clusterSize + (size % clusterSize != 0);
  return {first, size, {{first, clusters}}};
}

}  // namespace vantrel
