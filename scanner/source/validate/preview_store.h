#pragma once
// The thumbnail store: thumbnails are written to runDir as thumb-<n>.jpg and served, and
// nothing else, under /preview/.
#include <string>

#include "common/bytes.h"
#include "validate/scan_report.h"

namespace vantrel {

// Stores the thumbnail and gives its URL path, or "" when nothing was stored (empty bytes,
// 60 previews already counted by the scan's report, or a write failure).
std::string savePreview(ByteView thumbnail, const ScanReport& report);

}  // namespace vantrel
