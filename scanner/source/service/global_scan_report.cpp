/*
 * Defines the scan state, its lock and one report built on first use.
 */
#include "service/global_scan_report.h"

namespace vantrel {

ScanState state;
std::shared_mutex stateMu;

ScanStateReport& globalScanReport() {
  static ScanStateReport report(state, stateMu);
  return report;
}

}  // namespace vantrel
