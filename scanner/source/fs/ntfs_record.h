#pragma once
// Decoding of NTFS file records (MFT entries): the update-sequence fixup, data-run lists and
// the walk over a record's attributes for the file's name and its unnamed data attribute.
// Everything here works on bytes already read; hostile bytes give an error or an empty
// result, never a read outside the record.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/error.h"

namespace vantrel {

// One run of a non-resident attribute's data.
struct ntfsRun {
  std::uint64_t VCN = 0;       // first virtual cluster of the run within the data
  std::int64_t LCN = 0;        // first cluster on the volume; 0 for a sparse run
  std::uint64_t Clusters = 0;  // never 0
  bool Sparse = false;         // no clusters on the volume; reads as zero bytes
  bool operator==(const ntfsRun&) const = default;
};

inline constexpr std::uint16_t ntfsAttrCompressed = 0x0001;
inline constexpr std::uint16_t ntfsAttrEncrypted = 0x4000;

// What a record says of its unnamed data attribute.
struct ntfsDataAttr {
  Bytes resident;             // the value of a resident attribute; empty otherwise
  std::vector<ntfsRun> runs;  // the runs of a non-resident attribute; empty otherwise
  std::uint64_t size = 0;     // data size in bytes (falls back to the file-name size)
  std::uint16_t flags = 0;    // ntfsAttrCompressed, ntfsAttrEncrypted
  bool present = false;       // an unnamed data attribute was decoded
};

// The value of a file-name attribute, decoded.
struct ntfsFileName {
  std::string name;            // UTF-8; empty when the value is unusable
  std::uint8_t nameSpace = 0;  // 0 POSIX, 1 Win32, 2 DOS, 3 Win32 and DOS
  std::uint64_t size = 0;      // real size of the data as recorded with the name
};

struct ntfsRecordInfoResult {
  ntfsDataAttr data;
  std::string name;  // the best-ranked file name; empty when the record has none
};

// The record begins with the "FILE" signature.
bool ntfsHasFileSignature(ByteView record);

// Applies the update-sequence fixup in place. False when the record is too short, the array
// does not fit, or a sector tail differs from the update sequence number.
bool ntfsFixup(std::span<std::uint8_t> record, std::uint64_t sectorSize);

// Decodes a mapping-pairs run list whose first run starts at virtual cluster startVCN.
Result<std::vector<ntfsRun>> parseNTRuns(ByteView bytes, std::uint64_t startVCN);

ntfsFileName ntfsNameFromAttr(ByteView value);

// The runs of every non-resident attribute of a fixed-up record, in attribute order (their
// VCNs are each attribute's own). An error when the attribute list or a run list cannot be
// decoded to its end mark: the record's clusters are then not all known.
Result<std::vector<ntfsRun>> ntfsAttributeRuns(ByteView record);

// Takes a fixed-up record. Malformed attributes end or skip the walk; only a record without
// the "FILE" signature or with a bad first-attribute offset is an error.
Result<ntfsRecordInfoResult> ntfsRecordInfo(ByteView record);

}  // namespace vantrel
