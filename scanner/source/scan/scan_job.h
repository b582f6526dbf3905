#pragma once
// The background job that runs one scan, from the session request to the published result.
#include <string>

#include "disk/drive.h"
#include "scan/scan_state_report.h"

namespace vantrel {

// Runs a whole scan of `drive` and writes every outcome into the scan state behind `report`.
// The start route has already reset that state to "running"; the caller runs this on a task
// of its own.
void scanDrive(Drive drive, ScanStateReport& report);
// The same with the deep sweep of the whole volume after the normal scan.
void scanDriveDeep(Drive drive, ScanStateReport& report);

// Marks the scan as failed with `message`.
void finishErr(ScanStateReport& report, const std::string& message);

}  // namespace vantrel
