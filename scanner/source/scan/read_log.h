#pragma once
// A layer over the opened disk that counts every read it is asked for and can keep their byte
// ranges: what the headless command's --stats and --read-log show of a scan's disk traffic,
// and the blocks that could not be read.
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <utility>
#include <vector>

#include "disk/device.h"

namespace vantrel {

// The size of the blocks counted as unreadable: the raw reader's alignment.
inline constexpr std::size_t unreadableBlockBytes = 4096;

struct ReadLog {
  explicit ReadLog(bool keepRanges) : keepRanges(keepRanges) {}
  const bool keepRanges;
  std::uint64_t reads = 0;
  std::uint64_t bytes = 0;                                   // bytes asked for
  std::vector<std::pair<std::int64_t, std::size_t>> ranges;  // offset and length, in order
  std::set<std::int64_t> unreadableBlocks;  // numbers of the blocks that failed alone
  std::mutex mu;
};

std::unique_ptr<Device> logReads(std::unique_ptr<Device> disk, std::shared_ptr<ReadLog> log);

// One line per read: offset and length in decimal.
void writeReadRanges(std::ostream& out, ReadLog& log);

}  // namespace vantrel
