// The verdict on a deleted file's bytes, for every relevant extension: the first byte picks
// the extension, the rest is the file.
#include <array>

#include "validate/item.h"
#include "validate/structure_checks.h"

namespace {
constexpr std::array<std::string_view, 31> kExtensions = {
    ".jpg",  ".png",  ".gif",  ".bmp",  ".tif",  ".raf",  ".cr2",  ".cr3",  ".arw", ".nef",
    ".dng",  ".mov",  ".mp4",  ".avi",  ".doc",  ".xls",  ".ppt",  ".pdf",  ".rtf", ".zip",
    ".jpeg", ".tiff", ".webp", ".heic", ".heif", ".avif", ".docx", ".xlsx", ".pptx", ".mts",
    ".m2ts"};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view ext = kExtensions[data[0] % kExtensions.size()];
  const vantrel::Verdict verdict =
      vantrel::validateRecoveredData(ext, vantrel::ByteView(data + 1, size - 1));
  if (verdict.status.empty()) __builtin_trap();
  return 0;
}
