#pragma once
// Opening a ZIP archive held in memory, as far as the checks need it: the end record (with its
// 64-bit extension when present) and the central directory it points to. The archive opens
// when the central directory lies inside the data and holds as many readable entry headers as
// the end record announces. Local headers and compressed data are never examined.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/error.h"

namespace vantrel {

struct ZipDirectoryEntry {
  std::string name;                          // raw bytes
  std::optional<std::uint64_t> localHeader;  // nothing when only a ZIP64 field gives it
};
// The entries of the central directory, in its order.
Result<std::vector<ZipDirectoryEntry>> zipEntries(ByteView data);
// Entry names, raw bytes, in central-directory order.
Result<std::vector<std::string>> zipEntryNames(ByteView data);

}  // namespace vantrel
