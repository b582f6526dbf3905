#pragma once
// The deep sweep's state line: "深度扫描：已检查 X / Y MB", with the time left once the sweep's
// own rate is known, and the progress rising from where the normal scan left it.
#include <chrono>
#include <cstdint>
#include <string>

#include "validate/candidate_queue.h"
#include "validate/scan_report.h"

namespace vantrel {

// "，预计还需约 N 分钟" and the like for `left` bytes at `bytesPerSecond`; empty while the rate
// is unknown (0).
std::string timeLeftText(std::uint64_t left, double bytesPerSecond);

class SweepProgress {
 public:
  SweepProgress(CandidateQueue& queue, ScanReport& report, std::int64_t from, std::uint64_t total);
  // `done` bytes of the area are swept.
  void publish(std::uint64_t done);

 private:
  CandidateQueue& queue_;
  ScanReport& report_;
  std::int64_t start_;
  std::int64_t from_;
  std::uint64_t total_;
  std::chrono::steady_clock::time_point began_ = std::chrono::steady_clock::now();
};

}  // namespace vantrel
