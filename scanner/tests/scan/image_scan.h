#pragma once
// An image file scanned as the headless scanner scans it: a drive named after the file, and
// the disk part of the scan job (deep or not) reporting into a scan state the caller owns.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "common/app.h"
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

// The published state, as JSON, of a scan of `image` whose disk is read through `layer` (a disk
// in trouble, a log of the reads), its thumbnails kept in `thumbs`.
inline nlohmann::json scanStateThrough(const std::filesystem::path& image,
                                       const std::filesystem::path& thumbs, const DiskLayer& layer,
                                       bool deep, const ScanTuning& tuning = fastScanTuning()) {
  std::filesystem::create_directories(thumbs);
  setRunDir(thumbs);
  StandaloneScanState scan;
  Drive drive;
  drive.Model = image.filename().string();
  drive.DeviceID = image.string();
  drive.Size = std::filesystem::file_size(image);
  scan.state = initialScanState(drive.Model);
  scanAndPublish(drive, scan.report, tuning, layer, deep);
  return nlohmann::json::parse(scanStateJson(scan.report.snapshot()));
}

}  // namespace vantrel::test
