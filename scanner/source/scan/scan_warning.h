#pragma once
// The warning a scan shows under its state line: what could not be read and what that may
// hide, one clause per kind of gap, in the order of ScanGap. Empty for a healthy card.
#include <string>

#include "validate/scan_report.h"

namespace vantrel {

std::string warningText(const ScanGaps& gaps);

}  // namespace vantrel
