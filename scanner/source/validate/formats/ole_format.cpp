// OLE compound documents (DOC, XLS, PPT). The 512-byte header:
//    0  8  signature D0 CF 11 E0 A1 B1 1A E1
//   30  2  sector shift (9: 512-byte sectors, 12: 4096-byte ones)
//   44  4  number of FAT sectors
//   48  4  first sector of the directory
//   68  4  first DIFAT sector (the FAT sectors' list beyond the header's)
//   72  4  number of DIFAT sectors
//   76  .. the first 109 FAT sector numbers
// Sector n lies at (n + 1) << shift. The FAT gives each sector's successor; a free sector's
// entry is FFFFFFFF, so the file ends after the last sector that is not free. A DIFAT sector
// holds FAT sector numbers and, last, the next DIFAT sector. Directory entries are 128 bytes:
// a UTF-16LE name of up to 64 bytes, its size in bytes (with the terminator) at 64.
#include <algorithm>
#include <vector>

#include "validate/formats/families.h"
#include "validate/formats/verdicts.h"

namespace vantrel::formats {
namespace {

using Kind = CarveEnd::Kind;

constexpr std::uint8_t signature[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr std::size_t headerBytes = 512;
constexpr std::size_t headerFatSectors = 109;
constexpr std::uint32_t freeSector = 0xFFFFFFFF;
constexpr std::uint32_t lastRealSector = 0xFFFFFFF9;
constexpr std::size_t directoryEntryBytes = 128;
// A 128 MiB file of 512-byte sectors needs 2,048 FAT sectors.
constexpr std::uint32_t maxFatSectors = 8192;
constexpr std::size_t maxDirectorySectors = 4096;

bool validOLEHeader(ByteView data) {
  return data.size() >= headerBytes && std::equal(std::begin(signature), std::end(signature), data.begin());
}

// The FAT of the document at the start of `bytes`, as far as its sectors could be read.
class OleFat {
 public:
  explicit OleFat(CarveBytes& bytes) : bytes_(bytes) {
    const ByteView header = bytes.at(0, headerBytes);
    if (header.size() < headerBytes) return;
    shift_ = le16(header, 30);
    if (shift_ != 9 && shift_ != 12) return;
    const std::uint32_t count = le32(header, 44);
    if (count == 0 || count > maxFatSectors) return;
    std::vector<std::uint32_t> fatSectors;
    for (std::size_t i = 0; i < headerFatSectors && fatSectors.size() < count; ++i) {
      fatSectors.push_back(le32(header, 76 + 4 * i));
    }
    std::uint32_t difat = le32(header, 68);
    const std::size_t perSector = sectorBytes() / 4 - 1;
    for (std::uint32_t n = 0; fatSectors.size() < count && n < le32(header, 72) && difat <= lastRealSector; ++n) {
      const ByteView sector = bytes.at(offsetOf(difat), sectorBytes());
      if (sector.size() < sectorBytes()) return;
      for (std::size_t i = 0; i < perSector && fatSectors.size() < count; ++i) {
        fatSectors.push_back(le32(sector, 4 * i));
      }
      difat = le32(sector, 4 * perSector);
    }
    if (fatSectors.size() < count) return;
    for (std::uint32_t s : fatSectors) {
      if (s > lastRealSector) return;
      const ByteView sector = bytes.at(offsetOf(s), sectorBytes());
      if (sector.size() < sectorBytes()) return;
      for (std::size_t i = 0; i < sectorBytes(); i += 4) entries_.push_back(le32(sector, i));
    }
    directoryStart_ = le32(header, 48);
    read_ = true;
  }

  bool read() const { return read_; }
  std::size_t sectorBytes() const { return std::size_t{1} << shift_; }
  std::uint64_t offsetOf(std::uint32_t sector) const {
    return (static_cast<std::uint64_t>(sector) + 1) << shift_;
  }
  // Where the file ends: after its last sector in use.
  std::uint64_t end() const {
    for (std::size_t i = entries_.size(); i-- > 0;) {
      if (entries_[i] != freeSector) return offsetOf(static_cast<std::uint32_t>(i)) + sectorBytes();
    }
    return std::max<std::uint64_t>(headerBytes, sectorBytes());
  }
  // The names in the directory, as far as its chain goes.
  std::vector<std::u16string> directoryNames() const {
    std::vector<std::u16string> names;
    std::uint32_t sector = directoryStart_;
    for (std::size_t n = 0; n < maxDirectorySectors && sector <= lastRealSector; ++n) {
      const ByteView bytes = bytes_.at(offsetOf(sector), sectorBytes());
      if (bytes.size() < sectorBytes()) break;
      for (std::size_t at = 0; at + directoryEntryBytes <= bytes.size(); at += directoryEntryBytes) {
        const std::size_t size = std::min<std::size_t>(le16(bytes, at + 64), 64);
        std::u16string name;
        for (std::size_t i = 0; i + 2 <= size; i += 2) {
          if (const char16_t c = le16(bytes, at + i)) name.push_back(c);
        }
        names.push_back(std::move(name));
      }
      if (sector >= entries_.size()) break;
      sector = entries_[sector];
    }
    return names;
  }

 private:
  CarveBytes& bytes_;
  unsigned shift_ = 0;
  std::vector<std::uint32_t> entries_;
  std::uint32_t directoryStart_ = freeSector;
  bool read_ = false;
};

std::optional<std::string_view> identify(CarveBytes& bytes) {
  const OleFat fat(bytes);
  if (!fat.read()) return std::nullopt;
  for (const std::u16string& name : fat.directoryNames()) {
    if (name == u"WordDocument") return ".doc";
    if (name == u"Workbook" || name == u"Book") return ".xls";
    if (name == u"PowerPoint Document") return ".ppt";
  }
  return std::nullopt;  // an installer, a mail, a thumbnail cache: none of our kinds
}

CarveEnd measure(std::string_view, CarveBytes& bytes) {
  const OleFat fat(bytes);
  if (!fat.read()) return {Kind::broken, 0, 0};
  const std::uint64_t end = fat.end();
  if (end > bytes.reach()) return {Kind::needMore, bytes.reach(), 0};
  return {Kind::complete, end, 0};
}

constexpr std::string_view extensions[] = {".doc", ".xls", ".ppt"};

}  // namespace

const FileFormat oleFormat{
    .name = "OLE",
    .extensions = extensions,
    .startsHere = validOLEHeader,
    .identify = identify,
    .measure = measure,
    .judge =
        [](std::string_view, ByteView data) {
          return pick(validOLEHeader(data), statusLikelyRecoverable,
                      "旧版 Office OLE 复合文档头完整，恢复可能性较高", "旧版 Office OLE 文件头不匹配");
        },
};

}  // namespace vantrel::formats
