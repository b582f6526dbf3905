#pragma once
// An image file scanned as the headless scanner scans it: a drive named after the file, and
// the disk part of the scan job (deep or not) reporting into a scan state the caller owns.
#include <filesystem>
#include <optional>

#include "scan/scan_state_report.h"
#include "scan/scan_steps.h"

namespace vantrel::test {

inline std::optional<CompletedScan> scanImage(const std::filesystem::path& image,
                                              StandaloneScanState& into,
                                              const ScanTuning& tuning = fastScanTuning(),
                                              bool deep = false) {
  Drive drive;
  drive.Model = image.filename().string();
  drive.DeviceID = image.string();
  drive.Size = std::filesystem::file_size(image);
  into.report.update([&](ScanState& s) { s = initialScanState(drive.Model); });
  return scanAndPublish(drive, into.report, tuning, {}, deep);
}

}  // namespace vantrel::test
