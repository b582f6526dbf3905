// BMP: "BM", u32 file size, two reserved u16, u32 offset of the pixels, then the DIB header
// (u32 size first).
#include "validate/formats/families.h"
#include "validate/formats/verdicts.h"

namespace vantrel::formats {
namespace {

constexpr std::string_view extensions[] = {".bmp"};

}  // namespace

const FileFormat bmpFormat{
    .name = "BMP",
    .extensions = extensions,
    .startsHere = [](ByteView head) { return head.size() >= 30 && startsWith(head, "BM"); },
    .identify = [](CarveBytes&) -> std::optional<std::string_view> { return std::nullopt; },
    .measure = [](std::string_view, CarveBytes&) { return CarveEnd{CarveEnd::Kind::broken, 0, 0}; },
    .judge = [](std::string_view ext, ByteView data) { return checkCommonImage(ext, data); },
};

}  // namespace vantrel::formats
