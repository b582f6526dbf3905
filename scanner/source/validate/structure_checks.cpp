#include "validate/structure_checks.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/text.h"
#include "validate/embedded_preview.h"
#include "validate/image_decoder.h"
#include "validate/item.h"
#include "validate/picture_decoders.h"
#include "validate/thumbnail.h"
#include "validate/zip_reader.h"

namespace vantrel {
namespace {

constexpr std::size_t kBrandWindowEnd = 64;
constexpr std::size_t kPdfTailBytes = 1'048'576;
constexpr std::size_t kOleHeaderBytes = 512;
constexpr std::uint8_t kOleSignature[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

std::string_view asText(ByteView data) {
  return {reinterpret_cast<const char*>(data.data()), data.size()};
}

bool startsWith(ByteView data, std::string_view prefix) {
  return asText(data).starts_with(prefix);
}

bool hasTiffHeader(ByteView data) {
  return startsWith(data, std::string_view("II*\0", 4)) ||
         startsWith(data, std::string_view("MM\0*", 4));
}

bool validCR2Header(ByteView data) {
  return data.size() >= 12 && hasTiffHeader(data) && data[8] == 'C' && data[9] == 'R';
}

bool validRAFHeader(ByteView data) {
  return data.size() >= 16 && startsWith(data, "FUJIFILMCCD-RAW");
}

bool validWebPHeader(ByteView data) {
  return data.size() >= 12 && startsWith(data, "RIFF") && asText(data).substr(8, 4) == "WEBP";
}

bool validOLEHeader(ByteView data) {
  return data.size() >= kOleHeaderBytes &&
         std::equal(std::begin(kOleSignature), std::end(kOleSignature), data.begin());
}

Verdict verdict(std::string_view status, std::string_view note, Bytes thumbnail = {}) {
  return {std::string(status), std::string(note), std::move(thumbnail)};
}

constexpr std::string_view kDecodedNote = "图片可完整解码；仅展示低清缩略图，原文件未暴露";

Verdict checkCommonImage(std::string_view ext, ByteView data, bool carved = false) {
  Result<Image> image = decodeCommonImage(ext, data, ImageDetail::thumbnail);
  if (!image) return verdict(statusSuspectedDamaged, noteImageNotDecodable);
  // A carve ends at the first end marker after its start; data the picture did not need
  // before it means the carve ran on through another file's data to that file's end.
  if (carved && image->strayBytesBeforeEnd > 0) return verdict(statusSuspectedDamaged, noteImageNotDecodable);
  Result<Bytes> thumbnail = makeSmallThumbnail(*image);
  if (!thumbnail) return verdict(statusLikelyRecoverable, "图片可完整解码；缩略图生成失败");
  return verdict(statusLikelyRecoverable, kDecodedNote, std::move(*thumbnail));
}

// The pictures decoded in full by their own decoders, once their header is right. One that uses
// something not decoded here keeps the verdict its header gives.
Verdict checkPicture(PictureResult<Bytes> (*decode)(ByteView), ByteView data,
                     std::string_view undecodedNote) {
  PictureResult<Bytes> decoded;
  try {
    decoded = decode(data);
  } catch (const std::bad_alloc&) {
    // A picture within the side limits can still need more memory than the machine has.
    decoded = damaged("picture too large to decode");
  }
  if (!decoded) {
    if (decoded.error().unsupported) return verdict(statusFormatRecognised, undecodedNote);
    return verdict(statusSuspectedDamaged, noteImageNotDecodable);
  }
  if (decoded->empty()) return verdict(statusLikelyRecoverable, "图片可完整解码；缩略图生成失败");
  return verdict(statusLikelyRecoverable, kDecodedNote, std::move(*decoded));
}

// The containers whose verdict hangs on an embedded preview: a right header, then a thumbnail
// or not.
struct PreviewNotes {
  std::string_view badHeader;
  std::string_view withPreview;
  std::string_view withoutPreview;
};

Verdict checkWithEmbeddedPreview(bool headerRight, ByteView data, const PreviewNotes& notes) {
  if (!headerRight) return verdict(statusSuspectedDamaged, notes.badHeader);
  if (std::optional<Bytes> thumbnail = embeddedJPEGThumbnail(data)) {
    return verdict(statusLikelyRecoverable, notes.withPreview, std::move(*thumbnail));
  }
  return verdict(statusFormatRecognised, notes.withoutPreview);
}

Verdict pick(bool right, std::string_view rightStatus, std::string_view rightNote,
             std::string_view wrongNote) {
  return right ? verdict(rightStatus, rightNote) : verdict(statusSuspectedDamaged, wrongNote);
}

bool isAnyOf(std::string_view ext, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), ext) != list.end();
}

}  // namespace

Verdict validateCarvedPicture(std::string_view ext, ByteView data) {
  return checkCommonImage(ext, data, true);
}

Verdict validateRecoveredData(std::string_view ext, ByteView data) {
  if (isAnyOf(ext, {".jpg", ".jpeg", ".png", ".gif", ".bmp"})) return checkCommonImage(ext, data);
  if (isAnyOf(ext, {".tif", ".tiff"})) {
    // A preview embedded by the camera or scanner comes first; without one the pages are decoded.
    constexpr std::string_view undecoded = "TIFF 文件头正常；当前 MVP 暂不直接渲染 TIFF";
    Verdict byPreview = checkWithEmbeddedPreview(
        hasTiffHeader(data), data,
        {"TIFF 文件头不匹配", "TIFF 结构可识别，并提取到内嵌预览；仅展示低清缩略图", undecoded});
    if (byPreview.status != statusFormatRecognised) return byPreview;
    return checkPicture(tiffThumbnail, data, undecoded);
  }
  if (isAnyOf(ext, {".nef", ".dng", ".arw"})) {
    return checkWithEmbeddedPreview(
        hasTiffHeader(data), data,
        {"RAW/TIFF 文件头不匹配", "RAW 结构可识别，并提取到内嵌 JPEG 预览；仅展示低清缩略图",
         "RAW/TIFF 结构可识别；未找到可解码内嵌预览"});
  }
  if (ext == ".cr2") {
    return checkWithEmbeddedPreview(validCR2Header(data), data,
                                    {"CR2 文件头不匹配", "CR2 结构可识别，并提取到内嵌 JPEG 预览",
                                     "CR2 结构可识别；未找到可解码内嵌预览"});
  }
  if (ext == ".cr3") {
    return checkWithEmbeddedPreview(looksISOBaseMedia(data, {"crx ", "crx"}), data,
                                    {"CR3 容器头不匹配", "CR3 容器可识别，并提取到内嵌 JPEG 预览",
                                     "CR3 容器可识别；未找到可解码内嵌预览"});
  }
  if (ext == ".raf") {
    return checkWithEmbeddedPreview(
        validRAFHeader(data), data,
        {"RAF 文件头不匹配", "RAF 文件头正常，并提取到内嵌 JPEG 预览；仅展示低清缩略图",
         "RAF 文件头正常；未找到可解码内嵌预览"});
  }
  if (ext == ".webp") {
    if (!validWebPHeader(data)) return verdict(statusSuspectedDamaged, "WebP 文件头不匹配");
    return checkPicture(webpThumbnail, data, "WebP 文件头正常；当前 MVP 暂不直接渲染 WebP");
  }
  if (isAnyOf(ext, {".heic", ".heif"})) {
    if (!looksISOBaseMedia(data, {"heic", "heix", "hevc", "hevx", "mif1", "msf1"})) {
      return verdict(statusSuspectedDamaged, "HEIC/HEIF 容器头不匹配");
    }
    return checkPicture(heifThumbnail, data, "HEIC/HEIF 容器可识别；当前 MVP 暂不直接渲染");
  }
  if (ext == ".avif") {
    if (!looksISOBaseMedia(data, {"avif", "avis"})) {
      return verdict(statusSuspectedDamaged, "AVIF 容器头不匹配");
    }
    return checkPicture(avifThumbnail, data, "AVIF 容器可识别；当前 MVP 暂不直接渲染");
  }
  if (ext == ".pdf") {
    return pick(validPDF(data), statusLikelyRecoverable, "PDF 文件头和结束标记完整，恢复可能性较高",
                "PDF 结构校验失败，数据可能不完整");
  }
  if (ext == ".rtf") {
    return pick(validRTF(data), statusLikelyRecoverable, "RTF 文件头正常", "RTF 文件头不匹配");
  }
  if (isAnyOf(ext, {".doc", ".xls", ".ppt"})) {
    return pick(validOLEHeader(data), statusLikelyRecoverable,
                "旧版 Office OLE 复合文档头完整，恢复可能性较高", "旧版 Office OLE 文件头不匹配");
  }
  if (isAnyOf(ext, {".docx", ".xlsx", ".pptx"})) {
    return pick(validOOXML(ext, data), statusLikelyRecoverable,
                "Office Open XML 压缩包和主文档结构可正常读取", "Office Open XML 结构校验失败");
  }
  if (ext == ".zip") {
    return pick(zipEntryNames(data).has_value(), statusLikelyRecoverable, "ZIP 中央目录可正常读取",
                "ZIP 结构校验失败");
  }
  // Only relevant, non-video extensions are ever judged, and every one of them is above.
  return verdict(statusCannotVerify, "");
}

bool looksISOBaseMedia(ByteView data, const std::vector<std::string_view>& brands) {
  if (data.size() < 12 || asText(data).substr(4, 4) != "ftyp") return false;
  const std::string_view window = asText(data).substr(8, kBrandWindowEnd - 8);
  return std::any_of(brands.begin(), brands.end(), [&](std::string_view brand) {
    return window.find(brand) != std::string_view::npos;
  });
}

bool validPDF(ByteView data) {
  if (data.size() < 16 || !startsWith(data, "%PDF-")) return false;
  const std::string_view text = asText(data);
  const std::size_t tailStart = text.size() > kPdfTailBytes ? text.size() - kPdfTailBytes : 0;
  return text.substr(tailStart).find("%%EOF") != std::string_view::npos;
}

bool validRTF(ByteView data) {
  if (data.size() < 6) return false;
  const std::string_view trimmed = trimSpace(asText(data));
  return trimmed.size() >= 5 && trimmed.starts_with("{\\rtf");
}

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

}  // namespace vantrel
