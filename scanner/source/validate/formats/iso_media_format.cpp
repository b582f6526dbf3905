// The ISO base media family: HEIC/HEIF, AVIF, CR3, MP4 (and 3GP/M4V) and MOV. A chain of
// top-level boxes, each a u32 BE size (1: a u64 size follows the type; 0: to the end of the
// file), a four-letter type, and its contents. The first box is 'ftyp': a major brand, a minor
// version, then compatible brands, which tell the kinds apart.
#include <algorithm>
#include <array>

#include "validate/file_ranges.h"
#include "validate/formats/families.h"
#include "validate/formats/verdicts.h"
#include "validate/video_check.h"

namespace vantrel {

bool looksISOBaseMedia(ByteView data, const std::vector<std::string_view>& brands) {
  constexpr std::size_t brandWindowEnd = 64;
  using formats::asText;
  if (data.size() < 12 || asText(data).substr(4, 4) != "ftyp") return false;
  const std::string_view window = asText(data).substr(8, brandWindowEnd - 8);
  return std::any_of(brands.begin(), brands.end(), [&](std::string_view brand) {
    return window.find(brand) != std::string_view::npos;
  });
}

namespace formats {
namespace {

using Kind = CarveEnd::Kind;

constexpr std::uint32_t maxFtypBytes = 4096;
// Far more than any camera or phone writes; bounds what hostile bytes can make the walk do.
constexpr int maxTopLevelBoxes = 100'000;

// The top-level boxes files of the family hold; anything else after a box ends the file.
constexpr std::array<std::string_view, 20> topLevelTypes = {
    "ftyp", "moov", "mdat", "free", "skip", "wide", "meta", "uuid", "moof", "mfra",
    "pdin", "styp", "sidx", "ssix", "prft", "emsg", "pnot", "junk", "idat", "meco"};

bool isTopLevelType(ByteView type) {
  return std::find(topLevelTypes.begin(), topLevelTypes.end(), asText(type)) !=
         topLevelTypes.end();
}

bool startsHere(ByteView head) {
  if (head.size() < 16 || !startsWith(head.subspan(4), "ftyp")) return false;
  const std::uint32_t size = be32(head, 0);
  return size >= 16 && size <= maxFtypBytes && size % 4 == 0;
}

// The brands of the 'ftyp' box: the major brand first.
std::vector<std::string_view> brandsOf(ByteView head) {
  std::vector<std::string_view> brands;
  const std::uint32_t size = std::min<std::uint64_t>(be32(head, 0), head.size());
  for (std::uint32_t at = 8; at + 4 <= size; at += at == 8 ? 8 : 4) {
    brands.push_back(asText(head.subspan(at, 4)));
  }
  return brands;
}

std::optional<std::string_view> extensionForBrands(const std::vector<std::string_view>& brands) {
  auto has = [&](std::initializer_list<std::string_view> wanted) {
    return std::any_of(brands.begin(), brands.end(), [&](std::string_view b) {
      return std::find(wanted.begin(), wanted.end(), b) != wanted.end();
    });
  };
  auto major = [&](std::initializer_list<std::string_view> wanted) {
    return !brands.empty() && std::find(wanted.begin(), wanted.end(), brands[0]) != wanted.end();
  };
  if (has({"crx "})) return ".cr3";
  if (major({"qt  "})) return ".mov";
  if (has({"avif", "avis"})) return ".avif";
  if (has({"heic", "heix", "hevc", "hevx", "heim", "heis"})) return ".heic";
  if (has({"mif1", "msf1"})) return ".heif";
  // MP4 and its relatives (3GP, M4V, camera brands); audio-only brands are no kind of ours.
  if (major({"M4A ", "M4B ", "M4P ", "F4A "})) return std::nullopt;
  if (has({"isom", "iso2", "iso3", "iso4", "iso5", "iso6", "mp41", "mp42", "avc1", "3gp4", "3gp5",
           "3gp6", "3g2a", "M4V ", "M4VH", "M4VP", "mmp4", "MSNV", "XAVC", "dash", "f4v "})) {
    return ".mp4";
  }
  if (has({"qt  "})) return ".mov";
  return std::nullopt;
}

std::optional<std::string_view> identify(CarveBytes& bytes) {
  const ByteView head = bytes.at(0, maxFtypBytes);
  if (!startsHere(head) || be32(head, 0) > head.size()) return std::nullopt;
  return extensionForBrands(brandsOf(head));
}

CarveEnd measure(std::string_view ext, CarveBytes& bytes) {
  // What a whole file of the kind cannot lack: its index or its item list.
  const std::string_view essential = isAnyOf(ext, {".heic", ".heif", ".avif"}) ? "meta" : "moov";
  bool sawEssential = false;
  const auto ended = [&](std::uint64_t at) {
    return CarveEnd{sawEssential ? Kind::complete : Kind::broken, at, 0};
  };
  std::uint64_t p = 0;
  for (int boxes = 0; boxes < maxTopLevelBoxes; ++boxes) {
    if (p >= bytes.reach()) return ended(p);
    const ByteView header = bytes.at(p, 16);
    if (header.size() < 8 || !isTopLevelType(header.subspan(4, 4))) return ended(p);
    std::uint64_t size = be32(header, 0);
    if (size == 1) {
      if (header.size() < 16) return ended(p);
      size = be64(header, 8);
      if (size < 16) return ended(p);
    } else if (size == 0) {
      // The last box runs to the end of the file, which nothing records: a clip whose
      // recording never finished. What the area holds is all there is to judge.
      return CarveEnd{Kind::needMore, bytes.reach(), 0};
    } else if (size < 8) {
      return ended(p);
    }
    if (startsWith(header.subspan(4), essential)) sawEssential = true;
    if (size > bytes.reach() - p) return CarveEnd{Kind::needMore, bytes.reach(), 0};
    p += size;
  }
  return CarveEnd{Kind::broken, p, 0};
}

Verdict judge(std::string_view ext, ByteView data) {
  if (isVideoExtension(ext)) {
    Result<Verdict> checked = checkVideo(ext, memoryRanges(data));
    return checked ? std::move(*checked) : verdict(statusCannotVerify, checked.error().text());
  }
  if (ext == ".cr3") {
    return checkWithEmbeddedPreview(looksISOBaseMedia(data, {"crx ", "crx"}), data,
                                    {"CR3 容器头不匹配", "CR3 容器可识别，并提取到内嵌 JPEG 预览",
                                     "CR3 容器可识别；未找到可解码内嵌预览"});
  }
  if (ext == ".avif") {
    if (!looksISOBaseMedia(data, {"avif", "avis"})) {
      return verdict(statusSuspectedDamaged, "AVIF 容器头不匹配");
    }
    return checkPicture(avifThumbnail, data, "AVIF 容器可识别；当前 MVP 暂不直接渲染");
  }
  if (!looksISOBaseMedia(data, {"heic", "heix", "hevc", "hevx", "mif1", "msf1"})) {
    return verdict(statusSuspectedDamaged, "HEIC/HEIF 容器头不匹配");
  }
  return checkPicture(heifThumbnail, data, "HEIC/HEIF 容器可识别；当前 MVP 暂不直接渲染");
}

constexpr std::string_view extensions[] = {".heic", ".heif", ".avif", ".cr3", ".mp4", ".mov"};

}  // namespace

const FileFormat isoMediaFormat{
    .name = "ISO media",
    .extensions = extensions,
    .startsHere = startsHere,
    .identify = identify,
    .measure = measure,
    .judge = judge,
};

}  // namespace formats
}  // namespace vantrel
