#include "validate/zip_reader.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace vantrel {
namespace {

// End of central directory record, at the end of the data before an optional comment:
//   0  4  signature 50 4B 05 06
//   4  2  number of this disk               (not examined)
//   6  2  disk where the directory starts   (not examined)
//   8  2  entries on this disk              (not examined)
//  10  2  total entries
//  12  4  directory size in bytes
//  16  4  directory offset
//  20  2  comment length                    (not examined: the comment may be cut)
constexpr std::uint32_t kEndSignature = 0x06054B50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kMaxCommentSize = 0xFFFF;

// ZIP64 end of central directory locator, just before the end record:
//   0  4  signature 50 4B 06 07
//   4  4  disk of the 64-bit end record      (not examined)
//   8  8  offset of the 64-bit end record
//  16  4  number of disks                    (not examined)
constexpr std::uint32_t kLocatorSignature = 0x07064B50;
constexpr std::size_t kLocatorSize = 20;

// ZIP64 end of central directory record, where the locator points:
//   0  4  signature 50 4B 06 06
//   4  8  size of the rest of the record     (not examined)
//  12  4  versions made by and needed
//  16  4  number of this disk               (not examined)
//  20  4  disk where the directory starts   (not examined)
//  24  8  entries on this disk              (not examined)
//  32  8  total entries
//  40  8  directory size in bytes
//  48  8  directory offset
constexpr std::uint32_t kEnd64Signature = 0x06064B50;
constexpr std::size_t kEnd64Size = 56;

// Central directory entry header:
//   0  4  signature 50 4B 01 02
//  28  2  name length
//  30  2  extra field length   (the extra field is not examined)
//  32  2  comment length
//  42  4  offset of the local header (FFFFFFFF: in the ZIP64 extra field)
//  46  .. name, extra field, comment
// Sizes, disk numbers and flags describe the local header and the compressed data, which are
// not examined here; the name is taken as raw bytes, whatever its encoding.
constexpr std::uint32_t kEntrySignature = 0x02014B50;
constexpr std::size_t kEntryFixedSize = 46;

struct Directory {
  std::uint64_t entries;
  std::uint64_t size;
  std::uint64_t offset;
};

bool hasSignature(ByteView data, std::uint64_t at, std::size_t size, std::uint32_t signature) {
  return at <= data.size() && data.size() - at >= size && le32(data, at) == signature;
}

// The end record nearest the end of the data, searched back over the longest comment.
std::optional<std::size_t> findEndRecord(ByteView data) {
  if (data.size() < kEndSize) return std::nullopt;
  const std::size_t last = data.size() - kEndSize;
  const std::size_t first = last > kMaxCommentSize ? last - kMaxCommentSize : 0;
  for (std::size_t at = last + 1; at-- > first;) {
    if (le32(data, at) == kEndSignature) return at;
  }
  return std::nullopt;
}

Result<Directory> readEndRecords(ByteView data) {
  const std::optional<std::size_t> end = findEndRecord(data);
  if (!end) return fail("zip: no end of central directory record");
  if (*end < kLocatorSize || !hasSignature(data, *end - kLocatorSize, kLocatorSize,
                                           kLocatorSignature)) {
    return Directory{le16(data, *end + 10), le32(data, *end + 12), le32(data, *end + 16)};
  }
  // With a locator, the 64-bit record holds the figures (the old one may hold FFFF markers).
  const std::uint64_t record = le64(data, *end - kLocatorSize + 8);
  if (!hasSignature(data, record, kEnd64Size, kEnd64Signature)) {
    return fail("zip: 64-bit end record missing");
  }
  return Directory{le64(data, record + 32), le64(data, record + 40), le64(data, record + 48)};
}

}  // namespace

Result<std::vector<ZipDirectoryEntry>> zipEntries(ByteView data) {
  Result<Directory> directory = readEndRecords(data);
  if (!directory) return fail(directory.error());
  // The directory must lie inside the data; its size field may count padding after the
  // entries, or reach into the end records, as long as it stays inside.
  if (directory->offset > data.size() || directory->size > data.size() - directory->offset) {
    return fail("zip: central directory outside the data");
  }
  const ByteView region = data.subspan(directory->offset, directory->size);
  if (directory->entries > region.size() / kEntryFixedSize) {
    return fail("zip: fewer entries than announced");
  }
  std::vector<ZipDirectoryEntry> entries;
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < directory->entries; ++i) {
    if (!hasSignature(region, at, kEntryFixedSize, kEntrySignature)) {
      return fail("zip: fewer entries than announced");
    }
    const std::size_t nameSize = le16(region, at + 28);
    const std::size_t headerSize =
        kEntryFixedSize + nameSize + le16(region, at + 30) + le16(region, at + 32);
    if (headerSize > region.size() - at) return fail("zip: entry header cut short");
    const auto* name = reinterpret_cast<const char*>(region.data() + at + kEntryFixedSize);
    const std::uint32_t localHeader = le32(region, at + 42);
    entries.push_back({std::string(name, nameSize),
                       localHeader == 0xFFFFFFFF ? std::nullopt
                                                 : std::optional<std::uint64_t>(localHeader)});
    at += headerSize;
  }
  // What follows the announced entries may be padding or the end records, not another entry.
  if (hasSignature(region, at, 4, kEntrySignature)) {
    return fail("zip: more entries than announced");
  }
  return entries;
}

Result<std::vector<std::string>> zipEntryNames(ByteView data) {
  Result<std::vector<ZipDirectoryEntry>> entries = zipEntries(data);
  if (!entries) return fail(entries.error());
  std::vector<std::string> names;
  names.reserve(entries->size());
  for (ZipDirectoryEntry& entry : *entries) names.push_back(std::move(entry.name));
  return names;
}

}  // namespace vantrel
