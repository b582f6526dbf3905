#include "fs/sweep_progress.h"

#include <algorithm>
#include <cmath>

namespace vantrel {
namespace {

constexpr int lastSweepProgress = 71;
// The rate is trusted once this much was swept for this long: the first pieces come from the
// disk's cache or wait for the reader thread's start.
constexpr std::uint64_t minBytesForRate = 64ull << 20;
constexpr double minSecondsForRate = 2.0;

std::uint64_t wholeMB(std::uint64_t bytes) { return bytes / (1 << 20) + (bytes % (1 << 20) != 0); }

}  // namespace

std::string timeLeftText(std::uint64_t left, double bytesPerSecond) {
  if (bytesPerSecond <= 0 || left == 0) return {};
  const double seconds = static_cast<double>(left) / bytesPerSecond;
  if (seconds < 60) return "，预计还需不到 1 分钟";
  const auto minutes = static_cast<long long>(std::ceil(seconds / 60));
  std::string text = "，预计还需约 ";
  if (minutes >= 60) {
    text.append(std::to_string(minutes / 60)).append(" 小时");
    if (minutes % 60 == 0) return text;
    text.append(" ");
  }
  return text.append(std::to_string(minutes % 60)).append(" 分钟");
}

SweepProgress::SweepProgress(CandidateQueue& queue, ScanReport& report, std::int64_t from,
                             std::uint64_t total)
    : queue_(queue),
      report_(report),
      start_(from),
      from_(std::min<std::int64_t>(from, lastSweepProgress)),
      total_(total) {}

void SweepProgress::publish(std::uint64_t done) {
  done = std::min(done, total_);
  const std::int64_t progress =
      from_ + static_cast<std::int64_t>(total_ == 0 ? 0
                                                    : (lastSweepProgress - from_) *
                                                          static_cast<double>(done) /
                                                          static_cast<double>(total_));
  // Whole megabytes checked, and at the end the same figure as the total.
  const std::uint64_t totalMB = wholeMB(total_);
  const std::uint64_t doneMB = done == total_ ? totalMB : done >> 20;
  std::string phase =
      "深度扫描：已检查 " + std::to_string(doneMB) + " / " + std::to_string(totalMB) + " MB";
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began_).count();
  if (done >= minBytesForRate && seconds >= minSecondsForRate) {
    phase += timeLeftText(total_ - done, static_cast<double>(done) / seconds);
  }
  // Never below where the scan stood: nothing else moves the progress during the sweep.
  queue_.then([&report = report_, progress = std::max(start_, progress),
               phase = std::move(phase)] { report.progress(phase, progress); });
}

}  // namespace vantrel
