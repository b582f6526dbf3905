// TIFF and the RAW formats built on it (NEF, DNG, ARW, CR2): "II*\0" or "MM\0*", the offset of
// the first IFD; CR2 adds "CR" at byte 8. BigTIFF (version 43, 8-byte offsets) starts "II+\0"
// or "MM\0+".
#include "validate/formats/families.h"
#include "validate/formats/verdicts.h"

namespace vantrel::formats {
namespace {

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

const FileFormat tiffFormat{
    .name = "TIFF",
    .extensions = extensions,
    .startsHere = hasTiffHeader,
    .identify = [](CarveBytes&) -> std::optional<std::string_view> { return std::nullopt; },
    .measure = [](std::string_view, CarveBytes&) { return CarveEnd{CarveEnd::Kind::broken, 0, 0}; },
    .judge = judgeTiff,
};

}  // namespace vantrel::formats
