#pragma once
// What the live files use, rebuilt from their own cluster lists, for a deep sweep whose
// allocation map cannot be read: the sweep then goes on, and still never offers a cluster a
// live file owns. Each answer has the layout of the map it stands in for. Where any live
// file's clusters cannot all be known (a folder or a record that cannot be read), there is
// no answer: nothing then counts as free.
#include <cstdint>

#include "common/bytes.h"
#include "common/error.h"

namespace vantrel {

struct exfatFS;
struct ntfsFS;

// exFAT: bit n set when cluster n + 2 is used by the root folder, a live file or folder (its
// consecutive clusters or its FAT chain), the allocation bitmap or the up-case table.
Result<Bytes> exfatLiveClusters(const exfatFS& fs);

// NTFS: bit n set when cluster n of the volume (of `volumeClusters`) lies in a run of any
// attribute of a record in use, the system files' included. `mftBits` is the MFT's own record
// bitmap (empty when unknown): a record it marks unused need not be read.
Result<Bytes> ntfsLiveClusters(const ntfsFS& fs, std::uint64_t volumeClusters, ByteView mftBits);

}  // namespace vantrel
