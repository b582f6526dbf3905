#pragma once
// A bound on how often the same clusters are read for candidates. Directory entries and MFT
// records say where their data lies and nothing stops a thousand of them from naming the same
// 128 MiB: each read and judged in turn would keep a scan busy for hours. Real cards rarely
// hold more than two or three deleted files over the same clusters (a file deleted, another
// written over it and deleted); beyond `timesOver` reads the data is read again only while the
// bytes so read stay within a fixed allowance, so many small files over the same clusters (a
// crafted or corrupted folder) cost little and are still judged.
#include <cstdint>
#include <map>
#include <string_view>

#include "fs/found_files.h"
#include "validate/candidate.h"

namespace vantrel {

inline constexpr std::string_view readBudgetNote = "数据与其他已删除记录重叠过多，未再读取";

class ReadBudget {
 public:
  explicit ReadBudget(int timesOver = 4, std::uint64_t allowance = 64ull << 20)
      : timesOver_(timesOver), allowance_(allowance) {}

  // Counts one read of the file's clusters; false, counting nothing, when some cluster was
  // already read `timesOver` times and the allowance has no room for the file's size (or the
  // record of reads is full).
  bool take(const FoundFile& file);
  // The same, the allowance charged `charge` bytes instead of the file's size (a file of which
  // only parts are read).
  bool take(const FoundFile& file, std::uint64_t charge);

  // `read`, run only when take(file) allows it at the time of reading; otherwise the read
  // fails with readBudgetNote.
  DataReader guard(FoundFile file, DataReader read);
  // The parts of a video, counted as one read of the file's clusters at its first part, the
  // allowance charged at most what a video check reads.
  RangeReader guard(FoundFile file, RangeReader read);

 private:
  struct Segment {
    std::uint64_t end;
    int reads;
  };
  void split(std::uint64_t at);

  bool withinCounts(const FoundFile& file) const;

  const int timesOver_;
  std::uint64_t allowance_;  // bytes that may still be read past the counts
  std::map<std::uint64_t, Segment> segments_;  // disjoint [first, end) ranges read so far
};

}  // namespace vantrel
