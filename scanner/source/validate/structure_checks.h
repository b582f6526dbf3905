#pragma once
// Judging a deleted file from its bytes alone: status, note and possibly a thumbnail.
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"

namespace vantrel {

struct Verdict {
  std::string status;
  std::string note;
  Bytes thumbnail;  // a complete JPEG file, or empty
};

inline constexpr std::string_view noteImageNotDecodable = "图片无法完整解码，数据可能已被覆盖";

Verdict validateRecoveredData(std::string_view ext, ByteView data);
// Any file carved from free space by its own structure, judged as a file found by name is, and
// for the pictures, failing when the data holds more than the picture.
Verdict validateCarvedData(std::string_view ext, ByteView data);

// The structure tests of the families (validate/formats/), used where a file is judged by
// them and in their tests.
bool looksISOBaseMedia(ByteView data, const std::vector<std::string_view>& brands);
bool validPDF(ByteView data);
bool validRTF(ByteView data);
bool validOOXML(std::string_view ext, ByteView data);

}  // namespace vantrel
