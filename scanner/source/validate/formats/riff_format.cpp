// RIFF: "RIFF", a u32 LE size of what follows it, a four-letter form ("WEBP", "AVI "), chunks.
// An AVI over 1 GiB goes on in further "RIFF" lists of form "AVIX" right after the first.
#include "validate/file_ranges.h"
#include "validate/formats/families.h"
#include "validate/formats/verdicts.h"
#include "validate/video_check.h"

namespace vantrel::formats {
namespace {

using Kind = CarveEnd::Kind;

constexpr int maxAvixLists = 4096;

bool validWebPHeader(ByteView data) {
  return data.size() >= 12 && startsWith(data, "RIFF") && asText(data).substr(8, 4) == "WEBP";
}

std::optional<std::string_view> extensionOf(ByteView head) {
  if (head.size() < 16 || !startsWith(head, "RIFF") || le32(head, 4) < 8) return std::nullopt;
  const std::string_view form = asText(head).substr(8, 4);
  if (form == "WEBP") return ".webp";
  if (form == "AVI ") return ".avi";
  return std::nullopt;
}

// The size of the RIFF list at `p`, padding included, when it is one of `form`.
std::optional<std::uint64_t> listBytes(CarveBytes& bytes, std::uint64_t p, std::string_view form) {
  const ByteView header = bytes.at(p, 12);
  if (header.size() < 12 || !startsWith(header, "RIFF") || asText(header).substr(8, 4) != form) {
    return std::nullopt;
  }
  const std::uint64_t size = le32(header, 4);
  if (size < 4) return std::nullopt;
  return 8 + size + (size & 1);
}

CarveEnd measure(std::string_view ext, CarveBytes& bytes) {
  std::optional<std::uint64_t> first = listBytes(bytes, 0, ext == ".webp" ? "WEBP" : "AVI ");
  if (!first) return {Kind::broken, 0, 0};
  std::uint64_t end = *first;
  for (int lists = 0; ext == ".avi" && lists < maxAvixLists && end < bytes.reach(); ++lists) {
    const std::optional<std::uint64_t> more = listBytes(bytes, end, "AVIX");
    if (!more) break;
    end += *more;
  }
  if (end > bytes.reach()) return {Kind::needMore, bytes.reach(), 0};
  return {Kind::complete, end, 0};
}

Verdict judge(std::string_view ext, ByteView data) {
  if (ext == ".avi") {
    Result<Verdict> checked = checkVideo(ext, memoryRanges(data));
    return checked ? std::move(*checked) : verdict(statusCannotVerify, checked.error().text());
  }
  if (!validWebPHeader(data)) return verdict(statusSuspectedDamaged, "WebP 文件头不匹配");
  return checkPicture(webpThumbnail, data, "WebP 文件头正常；当前 MVP 暂不直接渲染 WebP");
}

constexpr std::string_view extensions[] = {".webp", ".avi"};

}  // namespace

const FileFormat riffFormat{
    .name = "RIFF",
    .extensions = extensions,
    .startsHere = [](ByteView head) { return extensionOf(head).has_value(); },
    .identify = [](CarveBytes& bytes) { return extensionOf(bytes.at(0, 16)); },
    .measure = measure,
    .judge = judge,
};

}  // namespace vantrel::formats
