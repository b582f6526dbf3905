// TIFF and the RAW formats built on it (NEF, DNG, ARW, CR2), and BigTIFF.
//
// Header, classic (8 bytes)                  BigTIFF (16 bytes)
//   0  2  byte order: "II" little, "MM" big     0  2  byte order
//   2  2  42                                    2  2  43
//   4  4  offset of IFD0                        4  2  offset width: 8
//   CR2 goes on: 8 2 "CR", 10 2 version,        6  2  0
//     12 4 offset of the raw IFD                8  8  offset of IFD0
// IFD (image file directory), classic: 0 2 entry count n, then n entries of 12 bytes, then
//   4 bytes: the offset of the next IFD (0: the last). BigTIFF: an 8-byte count, entries of 20
//   bytes, an 8-byte next offset.
// Entry, classic: 0 2 tag, 2 2 type, 4 4 count, 8 4 the values themselves when count x the
//   type's width fits in 4 bytes, else their offset. BigTIFF: 0 2 tag, 2 2 type, 4 8 count,
//   12 8 values or offset (8 bytes fit).
// A file's bytes are its header, its IFDs (the chain from IFD0, and those named by SubIFDs,
// EXIF, GPS and Interop pointers), their values, and the image data those point to: strips,
// tiles and an embedded JPEG (the preview of a RAW). Its end is the farthest of them.
#include <algorithm>
#include <array>
#include <vector>

#include "validate/formats/families.h"
#include "validate/formats/verdicts.h"

namespace vantrel::formats {
namespace {

using Kind = CarveEnd::Kind;

constexpr std::uint16_t classicVersion = 42;
constexpr std::uint16_t bigVersion = 43;
constexpr std::uint64_t classicHeaderBytes = 8;
constexpr std::uint64_t bigHeaderBytes = 16;
constexpr std::uint16_t bigOffsetWidth = 8;
constexpr std::size_t cr2MarkerAt = 8;

constexpr std::uint16_t tagImageWidth = 0x100;
constexpr std::uint16_t tagMake = 0x10F;
constexpr std::uint16_t tagOrientation = 0x112;
constexpr std::uint16_t tagStripOffsets = 0x111;
constexpr std::uint16_t tagStripByteCounts = 0x117;
constexpr std::uint16_t tagTileOffsets = 0x144;
constexpr std::uint16_t tagTileByteCounts = 0x145;
constexpr std::uint16_t tagSubIfds = 0x14A;
constexpr std::uint16_t tagJpegOffset = 0x201;
constexpr std::uint16_t tagJpegLength = 0x202;
constexpr std::uint16_t tagExifIfd = 0x8769;
constexpr std::uint16_t tagGpsIfd = 0x8825;
constexpr std::uint16_t tagInteropIfd = 0xA005;
constexpr std::uint16_t tagDngVersion = 0xC612;

// Bounds on what hostile bytes can make the walk do; far above what cameras write (a RAW has a
// handful of IFDs of at most a few hundred entries, a large DNG some tens of thousands of tiles).
constexpr std::size_t maxIfds = 64;
constexpr std::uint64_t maxIfdEntries = 1024;
constexpr std::uint64_t maxValuesRead = 1u << 20;  // array values read, over the whole file
constexpr std::size_t valuesPerRead = 8192;
constexpr std::size_t makeBytes = 16;

// The width of one value of each entry type (0: a type TIFF does not define).
std::uint64_t typeWidth(std::uint16_t type) {
  // BYTE ASCII SHORT LONG RATIONAL SBYTE UNDEFINED SSHORT SLONG SRATIONAL FLOAT DOUBLE IFD,
  // then (BigTIFF) LONG8 SLONG8 IFD8.
  static constexpr std::array<std::uint8_t, 19> widths = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4,
                                                          8, 4, 8, 4, 0, 0, 8, 8, 8};
  return type < widths.size() ? widths[type] : 0;
}

// The types an offset, a count or an IFD pointer may have: SHORT, LONG, IFD, LONG8, IFD8.
bool isUnsignedInteger(std::uint16_t type) {
  return type == 3 || type == 4 || type == 13 || type == 16 || type == 18;
}

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}
std::uint64_t saturatingMultiply(std::uint64_t a, std::uint64_t b) {
  return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

struct Layout {
  bool little = true;
  bool big = false;  // BigTIFF
  std::uint64_t firstIfd = 0;

  std::uint64_t headerBytes() const { return big ? bigHeaderBytes : classicHeaderBytes; }
  std::size_t countWidth() const { return big ? 8 : 2; }
  std::size_t entryBytes() const { return big ? 20 : 12; }
  std::size_t offsetWidth() const { return big ? 8 : 4; }  // next-IFD offset, value field
  std::uint64_t number(ByteView b, std::size_t at, std::size_t width) const {
    if (little) return leN(b, at, width);
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v = (v << 8) | b[at + i];
    return v;
  }
};

std::optional<Layout> layoutOf(ByteView head) {
  if (head.size() < classicHeaderBytes) return std::nullopt;
  Layout layout;
  if (startsWith(head, "MM")) {
    layout.little = false;
  } else if (!startsWith(head, "II")) {
    return std::nullopt;
  }
  const std::uint64_t version = layout.number(head, 2, 2);
  if (version == classicVersion) {
    layout.firstIfd = layout.number(head, 4, 4);
  } else if (version == bigVersion && head.size() >= bigHeaderBytes &&
             layout.number(head, 4, 2) == bigOffsetWidth && layout.number(head, 6, 2) == 0) {
    layout.big = true;
    layout.firstIfd = layout.number(head, 8, 8);
  } else {
    return std::nullopt;
  }
  if (layout.firstIfd < layout.headerBytes()) return std::nullopt;
  return layout;
}

struct Entry {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint64_t count = 0;
  std::uint64_t valuesAt = 0;  // where the values lie in the file (inside the entry when they fit)
  std::uint64_t valueBytes() const { return saturatingMultiply(count, typeWidth(type)); }
};

struct Ifd {
  std::vector<Entry> entries;
  std::uint64_t next = 0;
  std::uint64_t end = 0;  // just past its next-IFD offset
  const Entry* find(std::uint16_t tag) const {
    for (const Entry& e : entries) {
      if (e.tag == tag) return &e;
    }
    return nullptr;
  }
};

// How reading a part of the structure went: it holds, the bytes end before it, or it cannot be.
enum class Outcome { holds, cut, broken };

Outcome readIfd(CarveBytes& bytes, const Layout& layout, std::uint64_t at, Ifd& ifd) {
  const ByteView countField = bytes.at(at, layout.countWidth());
  if (countField.size() < layout.countWidth()) return Outcome::cut;
  const std::uint64_t count = layout.number(countField, 0, layout.countWidth());
  if (count == 0 || count > maxIfdEntries) return Outcome::broken;
  const std::uint64_t tableAt = at + layout.countWidth();
  const std::size_t tableBytes = count * layout.entryBytes() + layout.offsetWidth();
  const ByteView table = bytes.at(tableAt, tableBytes);
  if (table.size() < tableBytes) return Outcome::cut;
  ifd.entries.clear();
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t e = i * layout.entryBytes();
    const std::size_t valueField = e + 4 + (layout.big ? 8 : 4);
    Entry entry;
    entry.tag = static_cast<std::uint16_t>(layout.number(table, e, 2));
    entry.type = static_cast<std::uint16_t>(layout.number(table, e + 2, 2));
    entry.count = layout.number(table, e + 4, layout.big ? 8 : 4);
    entry.valuesAt = entry.valueBytes() <= layout.offsetWidth()
                         ? tableAt + valueField
                         : layout.number(table, valueField, layout.offsetWidth());
    ifd.entries.push_back(entry);
  }
  ifd.next = layout.number(table, tableBytes - layout.offsetWidth(), layout.offsetWidth());
  ifd.end = tableAt + tableBytes;
  return Outcome::holds;
}

// An IFD0 that random bytes after a TIFF signature would not give: every entry of a type TIFF
// defines, and the image's width among them.
bool plausibleFirstIfd(const Ifd& ifd) {
  return std::all_of(ifd.entries.begin(), ifd.entries.end(),
                     [](const Entry& e) { return typeWidth(e.type) != 0; }) &&
         ifd.find(tagImageWidth) != nullptr;
}

// The farthest byte a file's structure reaches, found by walking every IFD it names.
class Extent {
 public:
  Extent(CarveBytes& bytes, const Layout& layout)
      : bytes_(bytes), layout_(layout), end_(layout.headerBytes()) {}

  CarveEnd measure() {
    std::vector<std::uint64_t> pending = {layout_.firstIfd};
    std::vector<std::uint64_t> visited;
    Ifd ifd;
    while (!pending.empty()) {
      const std::uint64_t at = pending.back();
      pending.pop_back();
      // An IFD named twice (a loop in the chain) is walked once.
      if (std::find(visited.begin(), visited.end(), at) != visited.end()) continue;
      if (visited.size() == maxIfds) return ended(Outcome::broken);
      visited.push_back(at);
      if (const Outcome read = readIfd(bytes_, layout_, at, ifd); read != Outcome::holds) {
        return ended(read);
      }
      cover(at, ifd.end - at);
      if (ifd.next != 0) pending.push_back(ifd.next);
      if (const Outcome walked = walkEntries(ifd, pending); walked != Outcome::holds) {
        return ended(walked);
      }
      if (visited.size() + pending.size() > maxIfds) return ended(Outcome::broken);
    }
    // Without image data nothing says where the file ends.
    if (!sawImageData_) return ended(Outcome::broken);
    if (end_ > bytes_.reach()) return ended(Outcome::cut);
    return {Kind::complete, end_, 0};
  }

 private:
  CarveEnd ended(Outcome outcome) const {
    if (outcome == Outcome::cut) return {Kind::needMore, bytes_.reach(), 0};
    return {Kind::broken, std::min(end_, bytes_.reach()), 0};
  }

  void cover(std::uint64_t at, std::uint64_t length) {
    end_ = std::max(end_, saturatingAdd(at, length));
  }

  Outcome walkEntries(const Ifd& ifd, std::vector<std::uint64_t>& pending) {
    for (const Entry& e : ifd.entries) {
      if (e.valueBytes() > layout_.offsetWidth()) cover(e.valuesAt, e.valueBytes());
      if (e.tag == tagSubIfds || e.tag == tagExifIfd || e.tag == tagGpsIfd ||
          e.tag == tagInteropIfd) {
        const Outcome named = readPointers(e, pending);
        if (named != Outcome::holds) return named;
      }
    }
    const std::pair<std::uint16_t, std::uint16_t> pieces[] = {
        {tagStripOffsets, tagStripByteCounts},
        {tagTileOffsets, tagTileByteCounts},
        {tagJpegOffset, tagJpegLength}};
    for (const auto& [offsetsTag, lengthsTag] : pieces) {
      const Outcome covered = coverPieces(ifd.find(offsetsTag), ifd.find(lengthsTag));
      if (covered != Outcome::holds) return covered;
    }
    return Outcome::holds;
  }

  // Values [first, first + out.size()) of an array of unsigned integers.
  Outcome readValues(const Entry& e, std::uint64_t first, std::vector<std::uint64_t>& out) {
    if (!isUnsignedInteger(e.type)) return Outcome::broken;
    if (out.size() > valuesLeft_) return Outcome::broken;  // more work than any file needs
    valuesLeft_ -= out.size();
    const std::uint64_t width = typeWidth(e.type);
    const std::size_t length = out.size() * width;
    const ByteView values = bytes_.at(e.valuesAt + first * width, length);
    if (values.size() < length) return Outcome::cut;
    for (std::size_t i = 0; i < out.size(); ++i) {
      out[i] = layout_.number(values, i * width, width);
    }
    return Outcome::holds;
  }

  Outcome readPointers(const Entry& e, std::vector<std::uint64_t>& pending) {
    if (e.count > maxIfds) return Outcome::broken;
    std::vector<std::uint64_t> offsets(e.count);
    if (const Outcome read = readValues(e, 0, offsets); read != Outcome::holds) return read;
    for (std::uint64_t offset : offsets) {
      if (offset != 0) pending.push_back(offset);
    }
    return Outcome::holds;
  }

  // Pieces of image data given by an array of offsets and one of lengths, pair by pair.
  Outcome coverPieces(const Entry* offsets, const Entry* lengths) {
    if (offsets == nullptr && lengths == nullptr) return Outcome::holds;
    if (offsets == nullptr || lengths == nullptr || offsets->count != lengths->count) {
      return Outcome::broken;
    }
    std::vector<std::uint64_t> at, length;
    for (std::uint64_t first = 0; first < offsets->count; first += valuesPerRead) {
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(valuesPerRead, offsets->count - first));
      at.resize(n);
      length.resize(n);
      for (auto [entry, values] : {std::pair{offsets, &at}, std::pair{lengths, &length}}) {
        if (const Outcome read = readValues(*entry, first, *values); read != Outcome::holds) {
          return read;
        }
      }
      for (std::size_t i = 0; i < n; ++i) cover(at[i], length[i]);
    }
    sawImageData_ = true;
    return Outcome::holds;
  }

  CarveBytes& bytes_;
  const Layout& layout_;
  std::uint64_t end_;
  std::uint64_t valuesLeft_ = maxValuesRead;
  bool sawImageData_ = false;
};

bool startsHere(ByteView head) {
  const std::optional<Layout> layout = layoutOf(head);
  if (!layout) return false;
  // Where IFD0 lies within the first bytes, its entry count must be one.
  if (layout->firstIfd + layout->countWidth() > head.size()) return true;
  const std::uint64_t count =
      layout->number(head, static_cast<std::size_t>(layout->firstIfd), layout->countWidth());
  return count != 0 && count <= maxIfdEntries;
}

// The text of the Make tag's first bytes ("NIKON CORPORATION", "SONY", ...).
std::string makeOf(CarveBytes& bytes, const Ifd& ifd) {
  const Entry* make = ifd.find(tagMake);
  if (make == nullptr || typeWidth(make->type) != 1) return {};
  const ByteView text =
      bytes.at(make->valuesAt, static_cast<std::size_t>(std::min<std::uint64_t>(make->count, makeBytes)));
  return std::string(asText(text));
}

std::optional<std::string_view> identify(CarveBytes& bytes) {
  std::array<std::uint8_t, bigHeaderBytes> header{};
  const ByteView head = bytes.at(0, header.size());
  std::copy(head.begin(), head.end(), header.begin());
  const std::optional<Layout> layout = layoutOf(ByteView(header).first(head.size()));
  if (!layout) return std::nullopt;
  Ifd first;
  if (readIfd(bytes, *layout, layout->firstIfd, first) != Outcome::holds ||
      !plausibleFirstIfd(first)) {
    return std::nullopt;
  }
  if (!layout->big && header[cr2MarkerAt] == 'C' && header[cr2MarkerAt + 1] == 'R') return ".cr2";
  if (first.find(tagDngVersion) != nullptr) return ".dng";
  const std::string make = makeOf(bytes, first);
  if (make.starts_with("NIKON")) return ".nef";
  if (make.starts_with("SONY")) return ".arw";
  return ".tif";
}

CarveEnd measure(std::string_view, CarveBytes& bytes) {
  const std::optional<Layout> layout = layoutOf(bytes.at(0, bigHeaderBytes));
  if (!layout) return {Kind::broken, 0, 0};
  return Extent(bytes, *layout).measure();
}

// The judge's header test: a classic TIFF or a BigTIFF header.
bool hasTiffHeader(ByteView data) {
  return startsWith(data, std::string_view("II*\0", 4)) ||
         startsWith(data, std::string_view("MM\0*", 4)) ||
         startsWith(data, std::string_view("II+\0", 4)) ||
         startsWith(data, std::string_view("MM\0+", 4));
}

bool validCR2Header(ByteView data) {
  return data.size() >= 12 && hasTiffHeader(data) && data[8] == 'C' && data[9] == 'R';
}

Verdict judgeTiff(std::string_view ext, ByteView data) {
  if (isAnyOf(ext, {".tif", ".tiff"})) {
    // A preview embedded by the camera or scanner comes first; without one the pages are decoded.
    constexpr std::string_view undecoded = "TIFF 文件头正常；当前 MVP 暂不直接渲染 TIFF";
    Verdict byPreview = checkWithEmbeddedPreview(
        hasTiffHeader(data), data,
        {"TIFF 文件头不匹配", "TIFF 结构可识别，并提取到内嵌预览；仅展示低清缩略图", undecoded});
    if (byPreview.status != statusFormatRecognised) return byPreview;
    return checkPicture(tiffThumbnail, data, undecoded);
  }
  if (ext == ".cr2") {
    return checkWithEmbeddedPreview(validCR2Header(data), data,
                                    {"CR2 文件头不匹配", "CR2 结构可识别，并提取到内嵌 JPEG 预览",
                                     "CR2 结构可识别；未找到可解码内嵌预览"});
  }
  return checkWithEmbeddedPreview(
      hasTiffHeader(data), data,
      {"RAW/TIFF 文件头不匹配", "RAW 结构可识别，并提取到内嵌 JPEG 预览；仅展示低清缩略图",
       "RAW/TIFF 结构可识别；未找到可解码内嵌预览"});
}

constexpr std::string_view extensions[] = {".tif", ".tiff", ".nef", ".dng", ".arw", ".cr2"};

}  // namespace

std::uint16_t tiffOrientation(ByteView data) {
  const std::optional<Layout> layout = layoutOf(data);
  if (!layout) return 0;
  MemoryCarveBytes bytes(data);
  Ifd ifd;
  if (readIfd(bytes, *layout, layout->firstIfd, ifd) != Outcome::holds) return 0;
  const Entry* entry = ifd.find(tagOrientation);
  constexpr std::uint16_t shortType = 3;
  if (entry == nullptr || entry->type != shortType || entry->count != 1) return 0;
  const ByteView value = bytes.at(entry->valuesAt, 2);
  return value.size() == 2 ? static_cast<std::uint16_t>(layout->number(value, 0, 2)) : 0;
}

const FileFormat tiffFormat{
    .name = "TIFF",
    .extensions = extensions,
    .startsHere = startsHere,
    .identify = identify,
    .measure = measure,
    .judge = judgeTiff,
};

}  // namespace vantrel::formats
