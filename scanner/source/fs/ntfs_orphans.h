#pragma once
// Old MFT records for the deep sweep: FILE records lying outside the current MFT (what an old
// MFT keeps after a quick format), in use or not, fixed up and decoded like the current ones.
#include <cstdint>

#include "fs/found_files.h"
#include "fs/ntfs_record.h"

namespace vantrel {

// Where a record's data lies. Resident data has no clusters: `residentKey` tells such files
// apart (a number no cluster reaches is made of it).
FoundFile ntfsFoundFile(const ntfsDataAttr& data, std::uint64_t residentKey);

}  // namespace vantrel
