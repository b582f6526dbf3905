// ZIP and the Office Open XML documents (DOCX, XLSX, PPTX), told apart by their main part. A
// ZIP is local headers ("PK\3\4", a name, data), the central directory, and the end record
// ("PK\5\6", 22 bytes and a comment) whose directory offset and size end where it begins (with
// ZIP64, the 64-bit end record's do, and a locator "PK\6\7" stands before the end record).
#include <algorithm>

#include "common/text.h"
#include "validate/formats/families.h"
#include "validate/formats/verdicts.h"
#include "validate/zip_reader.h"

namespace vantrel {

bool validOOXML(std::string_view ext, ByteView data) {
  std::string_view mainPart;
  if (ext == ".docx") mainPart = "word/document.xml";
  if (ext == ".pptx") mainPart = "ppt/presentation.xml";
  if (ext == ".xlsx") mainPart = "xl/workbook.xml";
  if (mainPart.empty()) return false;
  Result<std::vector<std::string>> names = zipEntryNames(data);
  if (!names) return false;
  bool sawContentTypes = false;
  bool sawMainPart = false;
  for (std::string name : *names) {
    std::replace(name.begin(), name.end(), '\\', '/');
    name = lowerUnicode(name);
    sawContentTypes = sawContentTypes || name == "[content_types].xml";
    sawMainPart = sawMainPart || name == mainPart;
    if (sawContentTypes && sawMainPart) return true;
  }
  return false;
}

namespace formats {
namespace {

using Kind = CarveEnd::Kind;

constexpr std::string_view localSignature = "PK\x03\x04";
constexpr std::string_view endSignature = "PK\x05\x06";
constexpr std::string_view locatorSignature = "PK\x06\x07";
constexpr std::string_view end64Signature = "PK\x06\x06";
constexpr std::size_t localFixedSize = 30;
constexpr std::size_t endSize = 22;
constexpr std::size_t locatorSize = 20;
constexpr std::size_t end64Size = 56;
// The local headers looked at to tell a document from a plain ZIP.
constexpr std::size_t identifyWindow = 256 * 1024;

struct MainPart {
  std::string_view prefix;
  std::string_view ext;
};
constexpr MainPart mainParts[] = {
    {"word/", ".docx"}, {"xl/", ".xlsx"}, {"ppt/", ".pptx"}};

// The kind, from the names of the local headers near the start: a document's parts lie in
// folders of its own ("word/", "xl/", "ppt/").
std::optional<std::string_view> identify(CarveBytes& bytes) {
  const ByteView head = bytes.at(0, identifyWindow);
  const std::string_view text = asText(head);
  for (std::size_t at = text.find(localSignature); at != std::string_view::npos;
       at = text.find(localSignature, at + 1)) {
    if (head.size() - at < localFixedSize) break;
    const std::size_t nameSize = le16(head, at + 26);
    const std::string_view name = text.substr(at + localFixedSize, nameSize);
    for (const MainPart& part : mainParts) {
      if (name.starts_with(part.prefix)) return part.ext;
    }
  }
  return ".zip";
}

// Where the archive ends when an end record stands at `at` and fits what lies before it.
std::optional<std::uint64_t> endAt(ByteView b, std::size_t at) {
  if (b.size() - at < endSize) return std::nullopt;
  const std::uint64_t directorySize = le32(b, at + 12);
  const std::uint64_t directoryOffset = le32(b, at + 16);
  const std::uint64_t end = at + endSize + le16(b, at + 20);
  if (directoryOffset + directorySize == at) return end;
  if (at < locatorSize || asText(b).substr(at - locatorSize, 4) != locatorSignature) {
    return std::nullopt;
  }
  const std::uint64_t record = le64(b, at - locatorSize + 8);
  if (record > at - locatorSize || at - locatorSize - record < end64Size ||
      asText(b).substr(record, 4) != end64Signature) {
    return std::nullopt;
  }
  if (le64(b, record + 48) + le64(b, record + 40) != record) return std::nullopt;
  return end;
}

CarveEnd zipEnd(ByteView b) {
  const std::string_view text = asText(b);
  for (std::size_t at = text.find(endSignature); at != std::string_view::npos;
       at = text.find(endSignature, at + 1)) {
    if (b.size() - at < endSize) return {Kind::needMore, at, 0};
    if (std::optional<std::uint64_t> end = endAt(b, at)) {
      if (*end > b.size()) return {Kind::needMore, at, 0};
      return {Kind::complete, *end, 0};
    }
  }
  return {Kind::needMore, b.size(), 0};
}

Verdict judge(std::string_view ext, ByteView data) {
  if (ext == ".zip") {
    return pick(zipEntryNames(data).has_value(), statusLikelyRecoverable, "ZIP 中央目录可正常读取",
                "ZIP 结构校验失败");
  }
  return pick(validOOXML(ext, data), statusLikelyRecoverable,
              "Office Open XML 压缩包和主文档结构可正常读取", "Office Open XML 结构校验失败");
}

// A carve holds the archive only when every entry's local header stands where the directory
// says, under the same name: a piece of another file in between moves or hides them.
Verdict judgeCarve(std::string_view ext, ByteView data) {
  Verdict judged = judge(ext, data);
  if (judged.status != statusLikelyRecoverable) return judged;
  Result<std::vector<ZipDirectoryEntry>> entries = zipEntries(data);
  const bool placed = entries && std::all_of(entries->begin(), entries->end(), [&](const ZipDirectoryEntry& e) {
    if (!e.localHeader) return true;
    const std::uint64_t at = *e.localHeader;
    if (at > data.size() || data.size() - at < localFixedSize + e.name.size()) return false;
    return asText(data).substr(at, 4) == localSignature && le16(data, at + 26) == e.name.size() &&
           asText(data).substr(at + localFixedSize, e.name.size()) == e.name;
  });
  if (placed) return judged;
  return verdict(statusSuspectedDamaged, ext == ".zip" ? "ZIP 结构校验失败" : "Office Open XML 结构校验失败");
}

constexpr std::string_view extensions[] = {".docx", ".xlsx", ".pptx", ".zip"};

}  // namespace

const FileFormat zipFormat{
    .name = "ZIP",
    .extensions = extensions,
    .startsHere = [](ByteView head) { return head.size() >= localFixedSize && startsWith(head, localSignature); },
    .identify = identify,
    .measure = [](std::string_view, CarveBytes& bytes) {
      return measureReadingThrough(bytes, maxCandidateBytes, zipEnd);
    },
    .judge = judge,
    .judgeCarve = judgeCarve,
};

}  // namespace formats
}  // namespace vantrel
