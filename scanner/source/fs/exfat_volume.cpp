#include "fs/exfat_volume.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <unordered_set>

#include "common/text.h"
#include "disk/raw_reader.h"
#include "fs/directory_clusters.h"
#include "fs/directory_walk.h"
#include "fs/exfat_entry.h"
#include "fs/volume_offset.h"

// exFAT boot sector, the fields read (offsets into the 512-byte sector):
//   80   u32  FAT offset, in sectors from the volume's start
//   88   u32  cluster heap offset, in sectors from the volume's start
//   92   u32  cluster count
//   96   u32  first cluster of the root directory
//   108  u8   bytes-per-sector shift
//   109  u8   sectors-per-cluster shift
// Cluster c lies at base + bps * (heapOffset + spc * (c - 2)); its FAT entry is the u32 at
// base + bps * fatOffset + 4 * c. An entry of 0xFFFFFFF8 or more, or 0, ends a chain.
// File name entry: 15 UTF-16LE units at 2..31.

namespace vantrel {
namespace {

constexpr std::size_t maxDirectoryClusters = 4096;
constexpr std::uint64_t maxDirectoryClusterSize = 16'777'216;
constexpr std::size_t nameUnitsAt = 2;
constexpr std::size_t nameUnitsPerEntry = 15;

std::uint64_t powerOfTwo(std::uint8_t shift) {
  return shift >= 64 ? 0 : std::uint64_t{1} << shift;
}

}  // namespace

bool exfatDiskReadFailure(const Error& error) {
  const std::string& text = error.text();
  return isReadFailure(error) && text != exfatInvalidAllocation && text != exfatChainInvalid &&
         text != exfatChainEndedEarly && text != exfatFileTooLarge;
}

Result<exfatFS> newExfatFS(Device& disk, const locatedVolume& volume) {
  const ByteView boot(volume.boot);
  const std::uint8_t bpsShift = boot[108];
  const std::uint8_t spcShift = boot[109];
  const std::uint64_t bps = powerOfTwo(bpsShift);
  const std::uint64_t spc = powerOfTwo(spcShift);
  if (bps < 512 || bps > 4096 || spc == 0) return fail("invalid sector/cluster size");

  exfatFS fs;
  fs.f = &disk;
  fs.base = volume.base;
  fs.bps = bps;
  fs.spc = spc;
  // A cluster beyond 64 bits is refused where clusters are read ("cluster too large"); the
  // saturated value keeps that refusal instead of a wrapped, small size.
  fs.clusterSize =
      bpsShift + spcShift >= 64 ? std::numeric_limits<std::uint64_t>::max() : bps * spc;
  fs.fatOffset = le32(boot, 80);
  fs.heapOffset = le32(boot, 88);
  fs.clusterCount = le32(boot, 92);
  fs.rootCluster = le32(boot, 96);
  return fs;
}

Result<std::int64_t> exfatFS::clusterOffset(std::uint32_t cluster) const {
  const std::uint32_t index = cluster - 2;  // 32-bit, as the format defines it
  std::uint64_t sectors = 0;
  if (__builtin_mul_overflow(spc, std::uint64_t{index}, &sectors) ||
      __builtin_add_overflow(sectors, heapOffset, &sectors)) {
    return fail(Error::endOfFile());
  }
  return diskOffset(base, sectors, bps);
}

Result<std::uint32_t> exfatFS::nextCluster(std::uint32_t cluster) const {
  const Result<std::int64_t> fat = diskOffset(base, fatOffset, bps);
  if (!fat) return fail(fat.error());
  const Result<std::int64_t> at = diskOffset(*fat, cluster, 4);
  if (!at) return fail(at.error());
  std::array<std::uint8_t, 4> entry{};
  if (Result<std::size_t> read = readThrough(fatReads, *f, entry, *at); !read) {
    return fail(read.error());
  }
  return le32(entry, 0);
}

Result<Bytes> exfatFS::readDir(std::uint32_t first) const {
  const std::uint32_t end = clusterCount + 2;  // 32-bit sum, as the volume defines it
  if (first < 2 || first >= end) return fail("invalid directory cluster");
  if (clusterSize > maxDirectoryClusterSize) return fail("cluster too large");
  // The format allows directories of at most 256 MiB. During a fast scan (with windows)
  // neighbouring clusters are read together.
  const DirectoryChain chain{
      .first = first,
      .clusterEnd = end,
      .clusterSize = clusterSize,
      .offsetOf = [this](std::uint32_t c) -> std::optional<std::int64_t> {
        const Result<std::int64_t> at = clusterOffset(c);
        return at ? std::optional(*at) : std::nullopt;
      },
      .next = [this](std::uint32_t c) -> std::optional<std::uint32_t> {
        const Result<std::uint32_t> next = nextCluster(c);
        if (!next && lostFatBlocks && isReadFailure(next.error())) {
          // The FAT has one copy here: the folder's chain ends at the unreadable block.
          const std::int64_t fat = diskOffset(base, fatOffset, bps).value_or(0);
          lostFatBlocks->insert((fat + std::int64_t{4} * c) / rawAlignment * rawAlignment);
        }
        if (!next || exfat::endsChain(*next)) return std::nullopt;
        return *next;
      },
  };
  return readDirectoryChain(*f, chain, dirReads != nullptr, maxDirectoryClusters,
                            maxHeldDirectoryBytes);
}

std::string utf16Name(const std::vector<ByteView>& nameEntries, std::uint8_t nameLength) {
  std::u16string units;
  for (const ByteView entry : nameEntries) {
    for (std::size_t i = 0; i < nameUnitsPerEntry; ++i) {
      const auto unit = static_cast<char16_t>(le16(entry, nameUnitsAt + 2 * i));
      if (unit != 0x0000 && unit != 0xFFFF) units.push_back(unit);
    }
  }
  if (nameLength > 0 && nameLength < units.size()) units.resize(nameLength);
  return utf16ToUtf8(units);
}

Result<Bytes> exfatFS::readFile(std::uint32_t first, std::uint64_t length, bool contiguous) const {
  const std::uint32_t end = clusterCount + 2;
  if (first < 2 || first >= end || length == 0) return fail(std::string(exfatInvalidAllocation));
  if (length > maxCandidateBytes) return fail(std::string(exfatFileTooLarge));
  if (dataInRuns) {
    if (std::optional<Result<Bytes>> data = readFileInRuns(first, length, contiguous)) {
      return std::move(*data);
    }
  }

  // No room is taken for the recorded length up front: it is the entry's claim, and the chain
  // may end long before it.
  Bytes data;
  std::unordered_set<std::uint32_t> read;
  std::uint32_t c = first;
  std::uint64_t remaining = length;
  while (remaining > 0) {
    if (c < 2 || c >= end || read.contains(c)) return fail(std::string(exfatChainInvalid));
    read.insert(c);
    const std::uint64_t chunk = std::min(remaining, clusterSize);
    const std::size_t start = data.size();
    data.resize(start + chunk);
    const std::span<std::uint8_t> into(data.data() + start, chunk);
    const Result<std::int64_t> at = clusterOffset(c);
    if (!at) return fail(Error::unexpectedEndOfFile());
    const Result<std::size_t> r = rawReadLocatingBadBlocks(*f, into, *at);
    if (!r && !r.error().isEndOfFile()) return fail(r.error());
    if (!r) return fail(Error::unexpectedEndOfFile());
    if (remaining == chunk) return data;
    if (contiguous) {
      c = c + 1;
    } else {
      const Result<std::uint32_t> next = nextCluster(c);
      if (!next) return fail(next.error());
      if (exfat::endsChain(*next)) return fail(std::string(exfatChainEndedEarly));
      c = *next;
    }
    remaining -= chunk;
  }
  return data;
}

RangeReader exfatFS::fileRanges(std::uint32_t first, std::uint64_t length, bool contiguous) const {
  // Planned once, at the first part asked for, and kept for the others.
  auto plan = std::make_shared<std::optional<Result<std::vector<FileExtent>>>>();
  return {length, [this, first, length, contiguous, plan](std::uint64_t offset,
                                                          std::size_t count) -> Result<Bytes> {
            if (!*plan) *plan = fileExtents(first, length, contiguous);
            const Result<std::vector<FileExtent>>& extents = **plan;
            if (!extents) return fail(extents.error());
            return readFileParts(*f, *extents, offset, count);
          }};
}

Result<std::vector<FileExtent>> exfatFS::fileExtents(std::uint32_t first, std::uint64_t length,
                                                     bool contiguous) const {
  const std::uint32_t end = clusterCount + 2;
  if (first < 2 || first >= end || length == 0) return fail(std::string(exfatInvalidAllocation));
  const std::uint64_t needed = length / clusterSize + (length % clusterSize != 0);
  struct Run {
    std::uint32_t first;
    std::uint64_t clusters;
  };
  std::vector<Run> runs;
  if (contiguous) {
    if (needed > end - first) return fail(std::string(exfatChainInvalid));
    runs.push_back({first, needed});
  } else {
    std::uint32_t c = first;
    for (std::uint64_t n = 0;; ++n) {
      if (c < 2 || c >= end) return fail(std::string(exfatChainInvalid));
      if (!runs.empty() && runs.back().first + runs.back().clusters == c) {
        ++runs.back().clusters;
      } else {
        runs.push_back({c, 1});
      }
      if (n + 1 == needed) break;
      const Result<std::uint32_t> next = nextCluster(c);
      if (!next) return fail(next.error());
      if (exfat::endsChain(*next)) return fail(std::string(exfatChainEndedEarly));
      c = *next;
    }
    // A chain that comes back to a cluster it took is no file's chain.
    std::vector<Run> sorted = runs;
    std::sort(sorted.begin(), sorted.end(), [](const Run& a, const Run& b) { return a.first < b.first; });
    for (std::size_t i = 1; i < sorted.size(); ++i) {
      if (sorted[i - 1].first + sorted[i - 1].clusters > sorted[i].first) {
        return fail(std::string(exfatChainInvalid));
      }
    }
  }
  std::vector<FileExtent> extents;
  std::uint64_t placed = 0;
  for (const Run& run : runs) {
    const Result<std::int64_t> at = clusterOffset(run.first);
    if (!at) return fail(Error::unexpectedEndOfFile());
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(run.clusters, clusterSize, &bytes)) bytes = UINT64_MAX;
    bytes = std::min(bytes, length - placed);
    extents.push_back({*at, bytes});
    placed += bytes;
  }
  return extents;
}

std::optional<Result<Bytes>> exfatFS::readFileInRuns(std::uint32_t first, std::uint64_t length,
                                                     bool contiguous) const {
  // The clusters the file takes, as runs of consecutive ones, planned along the chain with the
  // same tests as the loop below.
  struct Run {
    std::uint32_t first;
    std::uint64_t clusters;
  };
  std::vector<Run> runs;
  std::unordered_set<std::uint32_t> taken;
  const std::uint32_t end = clusterCount + 2;
  const std::uint64_t needed = length / clusterSize + (length % clusterSize != 0);
  std::uint32_t c = first;
  for (std::uint64_t n = 0;; ++n) {
    if (c < 2 || c >= end || taken.contains(c)) return std::nullopt;
    taken.insert(c);
    if (!runs.empty() && runs.back().first + runs.back().clusters == c) {
      ++runs.back().clusters;
    } else {
      runs.push_back({c, 1});
    }
    if (n + 1 == needed) break;
    if (contiguous) {
      c = c + 1;
    } else {
      const Result<std::uint32_t> next = nextCluster(c);
      if (!next || exfat::endsChain(*next)) return std::nullopt;
      c = *next;
    }
  }

  // Like the loop, no room is taken for the recorded length up front.
  Bytes data;
  for (const Run& run : runs) {
    const Result<std::int64_t> at = clusterOffset(run.first);
    if (!at) return std::nullopt;
    const std::uint64_t runBytes = std::min(length - data.size(), run.clusters * clusterSize);
    if (const Status read = rawReadAppend(*f, *at, runBytes, data); !read) {
      // A bad block fails the cluster read over it alike: reading every cluster before it
      // again one by one would cost a read per cluster for the same answer.
      if (read.error().isEndOfFile() || read.error() == Error::unexpectedEndOfFile()) {
        return std::nullopt;
      }
      return fail(read.error());
    }
  }
  return Result<Bytes>(std::move(data));
}

}  // namespace vantrel
