// Linked into the scanner targets in place of the real structure checks, which have targets of
// their own: every file read completely gets the same plain verdict. The data is still touched
// from end to end so that a wrong length shows up under AddressSanitizer.
#include "validate/item.h"
#include "validate/structure_checks.h"

namespace vantrel {

Verdict validateRecoveredData(std::string_view, ByteView data) {
  unsigned sum = 0;
  for (std::uint8_t b : data) sum += b;
  return {.status = std::string(sum % 2 ? statusFormatRecognised : statusCannotVerify),
          .note = {},
          .thumbnail = {}};
}

Verdict validateCarvedData(std::string_view ext, ByteView data) {
  return validateRecoveredData(ext, data);
}

}  // namespace vantrel
