// RAF (Fujifilm's RAW). Header, big-endian:
//   0   16  "FUJIFILMCCD-RAW "
//   16  4   format version
//   20  8   camera number
//   28  32  camera name
//   60  24  directory version and unknown fields
//   84  4   offset of the preview JPEG     88  4  its length
//   92  4   offset of the CFA header       96  4  its length (0 and 0: none)
//   100 4   offset of the CFA (raw data)   104 4  its length
// Newer cameras write more after byte 108; the file's end is the farthest of the parts above.
#include <algorithm>

#include "validate/formats/families.h"
#include "validate/formats/verdicts.h"

namespace vantrel::formats {
namespace {

using Kind = CarveEnd::Kind;

constexpr std::string_view magic("FUJIFILMCCD-RAW ", 16);
constexpr std::size_t headerBytes = 108;
constexpr std::size_t jpegPartAt = 84;
constexpr std::size_t cfaHeaderPartAt = 92;
constexpr std::size_t cfaPartAt = 100;

bool validRAFHeader(ByteView data) {
  return data.size() >= 16 && startsWith(data, "FUJIFILMCCD-RAW");
}

struct Part {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint64_t end() const { return offset + length; }
};

Part partAt(ByteView header, std::size_t at) { return {be32(header, at), be32(header, at + 4)}; }

// The preview and the raw data after the header, the CFA header there too unless absent.
bool plausibleParts(ByteView header) {
  const Part jpeg = partAt(header, jpegPartAt);
  const Part cfaHeader = partAt(header, cfaHeaderPartAt);
  const Part cfa = partAt(header, cfaPartAt);
  const auto placed = [](const Part& p) { return p.offset >= headerBytes && p.length > 0; };
  const bool noCfaHeader = cfaHeader.offset == 0 && cfaHeader.length == 0;
  return placed(jpeg) && placed(cfa) && (noCfaHeader || placed(cfaHeader));
}

bool startsHere(ByteView head) {
  return head.size() >= headerBytes && startsWith(head, magic) && plausibleParts(head);
}

std::optional<std::string_view> identify(CarveBytes& bytes) {
  const ByteView header = bytes.at(0, headerBytes);
  if (!startsHere(header)) return std::nullopt;
  const std::uint64_t jpegAt = partAt(header, jpegPartAt).offset;
  const ByteView jpeg = bytes.at(jpegAt, 2);
  if (jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return std::nullopt;
  return ".raf";
}

CarveEnd measure(std::string_view, CarveBytes& bytes) {
  const ByteView header = bytes.at(0, headerBytes);
  if (!startsHere(header)) return {Kind::broken, 0, 0};
  const std::uint64_t end = std::max({partAt(header, jpegPartAt).end(),
                                      partAt(header, cfaHeaderPartAt).end(),
                                      partAt(header, cfaPartAt).end()});
  if (end > bytes.reach()) return {Kind::needMore, bytes.reach(), 0};
  return {Kind::complete, end, 0};
}

constexpr std::string_view extensions[] = {".raf"};

}  // namespace

const FileFormat rafFormat{
    .name = "RAF",
    .extensions = extensions,
    .startsHere = startsHere,
    .identify = identify,
    .measure = measure,
    .judge =
        [](std::string_view, ByteView data) {
          return checkWithEmbeddedPreview(
              validRAFHeader(data), data,
              {"RAF 文件头不匹配", "RAF 文件头正常，并提取到内嵌 JPEG 预览；仅展示低清缩略图",
               "RAF 文件头正常；未找到可解码内嵌预览"});
        },
};

}  // namespace vantrel::formats
