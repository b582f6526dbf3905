#pragma once
// The one process-wide scan state of the server, guarded by the reader/writer lock `stateMu`.
// The start route resets it, the scan job and its scanners report into it through
// globalScanReport(), and the status route reads it. No field is touched without the lock.
#include <shared_mutex>

#include "scan/scan_state.h"
#include "scan/scan_state_report.h"

namespace vantrel {

extern ScanState state;
extern std::shared_mutex stateMu;

// The report that writes into `state` under `stateMu`.
ScanStateReport& globalScanReport();

}  // namespace vantrel
