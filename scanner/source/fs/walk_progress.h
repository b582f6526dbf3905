#pragma once
// The progress of a depth-first folder walk (FAT and exFAT), which cannot know how many folders
// lie ahead. Each folder owns a share of the bar: the root all of it, a subfolder the share of
// its entry in its parent's bytes. Where the walk stands inside a folder gives its place inside
// that share, so the position only ever rises (a subfolder's share ends where its entry ends in
// the parent, which is where the parent goes on) and reaches the end with the root's last entry.
// Published through the candidate queue, in order with the items, over 12 to 70 percent of the
// whole scan as the NTFS walk does.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "validate/candidate_queue.h"
#include "validate/scan_report.h"

namespace vantrel {

// A folder's share of the bar, as fractions of the whole walk.
struct TreeShare {
  double from = 0;
  double to = 1;
};

class WalkProgress {
 public:
  WalkProgress(CandidateQueue& queue, ScanReport& report, std::string_view filesystem);

  // The walker looks at a folder: one met for the first time (`share` empty) takes the share
  // of the entry last descended into, or the whole bar for the root.
  void arrive(std::optional<TreeShare>& share);
  // The walker stands `done` bytes into a folder of `size` bytes.
  void at(const TreeShare& share, std::size_t done, std::size_t size);
  // The walker enters the subfolder whose entry lies at [from, to) of its parent's bytes.
  void descend(const TreeShare& share, std::size_t from, std::size_t to, std::size_t size);

 private:
  static double within(const TreeShare& share, std::size_t done, std::size_t size);

  CandidateQueue& queue_;
  ScanReport& report_;
  std::string filesystem_;
  TreeShare next_;  // the share of the subfolder entered next
  std::uint64_t folders_ = 0;
  std::int64_t published_ = -1;
};

}  // namespace vantrel
