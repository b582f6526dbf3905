// RAF (Fujifilm's RAW): "FUJIFILMCCD-RAW " and a header of big-endian offsets and lengths.
#include "validate/formats/families.h"
#include "validate/formats/verdicts.h"

namespace vantrel::formats {
namespace {

bool validRAFHeader(ByteView data) {
  return data.size() >= 16 && startsWith(data, "FUJIFILMCCD-RAW");
}

constexpr std::string_view extensions[] = {".raf"};

}  // namespace

const FileFormat rafFormat{
    .name = "RAF",
    .extensions = extensions,
    .startsHere = validRAFHeader,
    .identify = [](CarveBytes&) -> std::optional<std::string_view> { return std::nullopt; },
    .measure = [](std::string_view, CarveBytes&) { return CarveEnd{CarveEnd::Kind::broken, 0, 0}; },
    .judge =
        [](std::string_view, ByteView data) {
          return checkWithEmbeddedPreview(
              validRAFHeader(data), data,
              {"RAF 文件头不匹配", "RAF 文件头正常，并提取到内嵌 JPEG 预览；仅展示低清缩略图",
               "RAF 文件头正常；未找到可解码内嵌预览"});
        },
};

}  // namespace vantrel::formats
