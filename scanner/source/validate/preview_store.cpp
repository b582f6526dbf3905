// Placeholder so that the scanners link while the thumbnail store is being written.
#include "validate/preview_store.h"

namespace vantrel {
std::string savePreview(ByteView) { return ""; }
}  // namespace vantrel
