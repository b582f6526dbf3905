#include "validate/structure_checks.h"

#include "validate/file_format.h"
#include "validate/formats/verdicts.h"

namespace vantrel {

Verdict validateRecoveredData(std::string_view ext, ByteView data) {
  if (const FileFormat* format = formatForExtension(ext)) return format->judge(ext, data);
  // Only relevant extensions are ever judged, and every one of them has its family.
  return formats::verdict(statusCannotVerify, "");
}

Verdict validateCarvedData(std::string_view ext, ByteView data) {
  const FileFormat* format = formatForExtension(ext);
  if (format == nullptr) return formats::verdict(statusCannotVerify, "");
  return format->judgeCarve != nullptr ? format->judgeCarve(ext, data) : format->judge(ext, data);
}

}  // namespace vantrel
