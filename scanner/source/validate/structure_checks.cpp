// Placeholder so that the scanners link while the structure checks are being written.
#include "validate/structure_checks.h"

namespace vantrel {
Verdict validateRecoveredData(std::string_view, ByteView) { return {"无法验证", "", {}}; }
}  // namespace vantrel
