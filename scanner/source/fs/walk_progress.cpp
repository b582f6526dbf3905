/*
 * Turns a position in a folder tree into a percentage that only rises, and queues it as a progress
 * report. The walker calls descend before it enters a subfolder, and arrive then hands that folder
 * the share left in next_.
 */
#include "fs/walk_progress.h"

#include <algorithm>

namespace vantrel {
namespace {

constexpr std::int64_t firstWalkProgress = 12;
constexpr std::int64_t lastWalkProgress = 70;

}  // namespace

WalkProgress::WalkProgress(CandidateQueue& queue, ScanReport& report, std::string_view filesystem)
    : queue_(queue), report_(report), filesystem_(filesystem) {}

// Half of a folder with share 0.2 to 0.6 gives 0.4; an empty folder counts as finished.
double WalkProgress::within(const TreeShare& share, std::size_t done, std::size_t size) {
  const double part = size == 0 ? 1.0 : static_cast<double>(std::min(done, size)) / static_cast<double>(size);
  return share.from + (share.to - share.from) * part;
}

void WalkProgress::arrive(std::optional<TreeShare>& share) {
  if (share) return;
  share = next_;
  next_ = {};
  ++folders_;
}

void WalkProgress::at(const TreeShare& share, std::size_t done, std::size_t size) {
  // Half the walk gives 12 + 0.5 * 58 = 41 percent.
  const double walked = std::clamp(within(share, done, size), 0.0, 1.0);
  const auto percent = firstWalkProgress +
                       static_cast<std::int64_t>(walked * (lastWalkProgress - firstWalkProgress));
  // Repeated calls within the same percent queue nothing.
  if (percent <= published_) return;
  published_ = percent;
  std::string phase = "正在扫描 " + filesystem_ + " 文件夹：已读 " + std::to_string(folders_) + " 个";
  queue_.then([&report = report_, phase = std::move(phase), percent]() mutable {
    report.progress(std::move(phase), percent);
  });
}

void WalkProgress::descend(const TreeShare& share, std::size_t from, std::size_t to,
                           std::size_t size) {
  next_ = {within(share, from, size), within(share, to, size)};
}

}  // namespace vantrel
