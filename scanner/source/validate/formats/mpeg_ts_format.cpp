// MPEG transport streams of camcorders (.mts, .m2ts).
#include "validate/formats/families.h"
#include "validate/formats/verdicts.h"

namespace vantrel::formats {
namespace {

constexpr std::string_view extensions[] = {".mts", ".m2ts"};

}  // namespace

const FileFormat mpegTsFormat{
    .name = "MPEG-TS",
    .extensions = extensions,
    .startsHere = [](ByteView) { return false; },
    .identify = [](CarveBytes&) -> std::optional<std::string_view> { return std::nullopt; },
    .measure = [](std::string_view, CarveBytes&) { return CarveEnd{CarveEnd::Kind::broken, 0, 0}; },
    .judge = [](std::string_view, ByteView) { return verdict(statusCannotVerify, ""); },
};

}  // namespace vantrel::formats
