// MFT file record (offsets from the start of the record):
//   0  4  signature "FILE"
//   4  2  offset of the update sequence array
//   6  2  entries in the update sequence array, the update sequence number included
//  20  2  offset of the first attribute
//  22  2  record flags: 0x0001 in use, 0x0002 directory
//
// Attribute header (offsets from the start of the attribute):
//   0  4  type: 0x30 file name, 0x80 data, 0xFFFFFFFF end of the list
//   4  4  length of the whole attribute
//   8  1  non-resident flag (0 resident)
//   9  1  name length; 0 for the unnamed attribute
//  12  2  attribute flags
//  resident:      16 4 value length, 20 2 value offset
//  non-resident:  16 8 first VCN, 32 2 run-list offset, 48 8 real data size
//
// File-name value (offsets from the start of the value):
//  48  8  real size of the data, as recorded with the name
//  64  1  name length in UTF-16 units
//  65  1  namespace: 0 POSIX, 1 Win32, 2 DOS, 3 Win32 and DOS
//  66  2n the name, UTF-16LE
//
// Run list: header byte h (low nibble = size of the length field, high nibble = size of the
// offset field), then the unsigned cluster count, then the signed LCN delta from the previous
// run that had one. No offset field means a sparse run. A header of 0 ends the list.
#include "fs/ntfs_record.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "common/text.h"

namespace vantrel {
namespace {

constexpr std::uint32_t kAttrFileName = 0x30;
constexpr std::uint32_t kAttrData = 0x80;
constexpr std::uint32_t kAttrEnd = 0xFFFFFFFF;
constexpr std::size_t kAttrHeaderMin = 16;
constexpr std::size_t kResidentHeader = 24;
constexpr std::size_t kNonResidentHeader = 64;
constexpr std::size_t kFileNameFixed = 66;

// Lower is better: Win32, then Win32-and-DOS, then POSIX, then DOS and anything else.
int nameSpaceRank(std::uint8_t nameSpace) {
  switch (nameSpace) {
    case 1:
      return 0;
    case 3:
      return 1;
    case 0:
      return 2;
    default:
      return 3;
  }
}

// The value of a resident attribute at `off`, or nothing when it does not lie inside the
// attribute. The caller has checked that the attribute lies inside the record.
std::optional<ByteView> residentValue(ByteView record, std::size_t off, std::size_t attrLength) {
  if (record.size() - off < kResidentHeader) return std::nullopt;
  const std::uint64_t valueLength = le32(record, off + 16);
  const std::uint64_t valueOffset = le16(record, off + 20);
  if (valueOffset + valueLength > attrLength) return std::nullopt;
  return record.subspan(off + valueOffset, valueLength);
}

// Takes an unnamed non-resident data attribute when its run list decodes to at least one run.
bool takeNonResidentData(ByteView record, std::size_t off, std::size_t attrLength,
                         ntfsDataAttr& data) {
  if (record.size() - off < kNonResidentHeader) return false;
  const std::size_t runListOffset = le16(record, off + 32);
  if (runListOffset >= attrLength) return false;
  auto runs = parseNTRuns(record.subspan(off + runListOffset, attrLength - runListOffset),
                          le64(record, off + 16));
  if (!runs || runs->empty()) return false;
  data.runs = std::move(*runs);
  data.size = le64(record, off + 48);
  data.present = true;
  return true;
}

}  // namespace

bool ntfsHasFileSignature(ByteView record) {
  return record.size() >= 4 && std::memcmp(record.data(), "FILE", 4) == 0;
}

bool ntfsFixup(std::span<std::uint8_t> record, std::uint64_t sectorSize) {
  if (record.size() < 8 || sectorSize < 512) return false;
  const std::size_t usaOffset = le16(record, 4);
  const std::size_t usaCount = le16(record, 6);
  if (usaOffset < 8 || usaCount < 2 || record.size() < usaOffset + 2 * usaCount) return false;
  const std::uint16_t usn = le16(record, usaOffset);
  for (std::size_t i = 1; i < usaCount; ++i) {
    // i < 65536 and sectorSize is small in practice, but a caller's value is not trusted.
    std::uint64_t end = 0;
    if (__builtin_mul_overflow(i, sectorSize, &end) || end > record.size()) return false;
    if (le16(record, end - 2) != usn) return false;
    record[end - 2] = record[usaOffset + 2 * i];
    record[end - 1] = record[usaOffset + 2 * i + 1];
  }
  return true;
}

Result<std::vector<ntfsRun>> parseNTRuns(ByteView bytes, std::uint64_t startVCN) {
  std::vector<ntfsRun> runs;
  std::uint64_t vcn = startVCN;
  std::int64_t lcn = 0;
  std::size_t p = 0;
  while (p < bytes.size() && bytes[p] != 0) {
    const std::size_t lengthSize = bytes[p] & 0x0F;
    const std::size_t offsetSize = bytes[p] >> 4;
    if (lengthSize == 0 || lengthSize > 8 || offsetSize > 8 ||
        bytes.size() - p < 1 + lengthSize + offsetSize) {
      return fail("invalid NTFS runlist");
    }
    const std::uint64_t length = leN(bytes, p + 1, lengthSize);
    if (length == 0) return fail("zero-length NTFS run");
    ntfsRun run{.VCN = vcn, .LCN = 0, .Clusters = length, .Sparse = offsetSize == 0};
    if (offsetSize > 0) {
      std::uint64_t raw = leN(bytes, p + 1 + lengthSize, offsetSize);
      const unsigned bits = static_cast<unsigned>(offsetSize * 8);
      if (bits < 64 && (raw >> (bits - 1)) != 0) raw |= ~std::uint64_t{0} << bits;
      // A delta that leaves the signed range, or a run that ends past the last addressable
      // cluster, cannot describe a volume; wrapping would turn it into a plausible one.
      if (__builtin_add_overflow(lcn, static_cast<std::int64_t>(raw), &lcn)) {
        return fail("invalid NTFS runlist");
      }
      run.LCN = lcn;
    }
    if (__builtin_add_overflow(vcn, length, &vcn)) return fail("invalid NTFS runlist");
    runs.push_back(run);
    p += 1 + lengthSize + offsetSize;
  }
  return runs;
}

ntfsFileName ntfsNameFromAttr(ByteView value) {
  ntfsFileName result;
  if (value.size() < kFileNameFixed) return result;
  const std::size_t units = value[64];
  result.nameSpace = value[65];
  result.size = le64(value, 48);
  if (units == 0 || value.size() < kFileNameFixed + 2 * units) return result;
  std::u16string name(units, u'\0');
  for (std::size_t i = 0; i < units; ++i) {
    name[i] = static_cast<char16_t>(le16(value, kFileNameFixed + 2 * i));
  }
  result.name = utf16ToUtf8(name);
  return result;
}

Result<std::vector<ntfsRun>> ntfsAttributeRuns(ByteView record) {
  if (record.size() < 32 || !ntfsHasFileSignature(record)) return fail("invalid FILE record");
  std::size_t off = le16(record, 20);
  if (off < 24 || off >= record.size()) return fail("invalid attribute offset");
  std::vector<ntfsRun> all;
  while (record.size() - off >= 4 && le32(record, off) != kAttrEnd) {
    if (record.size() - off < kAttrHeaderMin) return fail("invalid attribute");
    const std::size_t length = le32(record, off + 4);
    if (length < kAttrHeaderMin || length > record.size() - off) return fail("invalid attribute");
    if (record[off + 8] != 0) {
      if (length < kNonResidentHeader) return fail("invalid attribute");
      const std::size_t runListOffset = le16(record, off + 32);
      if (runListOffset >= length) return fail("invalid NTFS runlist");
      Result<std::vector<ntfsRun>> runs = parseNTRuns(
          record.subspan(off + runListOffset, length - runListOffset), le64(record, off + 16));
      if (!runs) return fail(runs.error());
      all.insert(all.end(), runs->begin(), runs->end());
    }
    off += length;
  }
  if (record.size() - off < 4) return fail("attribute list without end mark");
  return all;
}

Result<ntfsRecordInfoResult> ntfsRecordInfo(ByteView record) {
  if (record.size() < 32 || !ntfsHasFileSignature(record)) return fail("invalid FILE record");
  std::size_t off = le16(record, 20);
  if (off < 24 || off >= record.size()) return fail("invalid attribute offset");

  ntfsRecordInfoResult info;
  std::optional<ntfsFileName> chosen;
  while (record.size() - off >= kAttrHeaderMin) {
    const std::uint32_t type = le32(record, off);
    const std::size_t length = le32(record, off + 4);
    if (type == kAttrEnd || length < kAttrHeaderMin || length > record.size() - off) break;
    const bool resident = record[off + 8] == 0;
    const bool unnamed = record[off + 9] == 0;

    if (type == kAttrFileName && resident) {
      if (auto value = residentValue(record, off, length)) {
        ntfsFileName name = ntfsNameFromAttr(*value);
        if (!name.name.empty() &&
            (!chosen || nameSpaceRank(name.nameSpace) < nameSpaceRank(chosen->nameSpace))) {
          chosen = std::move(name);
        }
      }
    } else if (type == kAttrData && unnamed && !info.data.present) {
      info.data.flags = le16(record, off + 12);
      if (!resident) {
        takeNonResidentData(record, off, length, info.data);
      } else if (auto value = residentValue(record, off, length)) {
        info.data.resident.assign(value->begin(), value->end());
        info.data.size = value->size();
        info.data.present = true;
      }
    }
    off += length;
  }

  if (chosen) {
    if (info.data.size == 0) info.data.size = chosen->size;
    info.name = std::move(chosen->name);
  }
  return info;
}

}  // namespace vantrel
