#include <string_view>

#include "common/text.h"
#include "fs/fat32_volume.h"

// Short-name entry: 0..7 name, 8..10 extension, both space-padded; byte 0 is 0xE5 once the
// entry is deleted. Byte 12: bit 0x08 the name, 0x10 the extension was given in small letters
// and is stored in capitals.
// Long-name slot (attribute byte 0x0F): 13 UTF-16LE units at 1..10 (5), 14..25 (6) and 28..31
// (2). The sequence byte (0, 0xE5 once deleted) and the checksum (13) are not read.

namespace vantrel {
namespace {

std::string_view storedText(ByteView bytes) {
  return trimSpace(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

std::string fatShortName(ByteView entry, bool deleted) {
  // Built in place in one string: the name is at most 12 bytes, and GCC 12 at -O3 sees a
  // false overlap in concatenations of temporaries here (-Wrestrict).
  std::string name(storedText(entry.subspan(0, 8)));
  // A deleted entry's first byte is the deletion mark, not the name's first character.
  if (deleted && !name.empty()) name.front() = '?';
  const std::size_t baseLength = name.size();
  const std::string_view ext = storedText(entry.subspan(8, 3));
  if (!ext.empty()) {
    name.push_back('.');
    name.append(ext);
  }
  // Shown as it was given, in both scans alike.
  const std::uint8_t caseFlags = entry[12];
  for (std::size_t i = 0; i < name.size(); ++i) {
    const bool small = i < baseLength ? (caseFlags & 0x08) != 0 : (caseFlags & 0x10) != 0;
    if (small && name[i] >= 'A' && name[i] <= 'Z') name[i] = static_cast<char>(name[i] - 'A' + 'a');
  }
  return name;
}

std::string deletedLFN(const std::vector<fatDirEntry>& slots) {
  std::u16string units;
  for (auto slot = slots.rbegin(); slot != slots.rend(); ++slot) {
    for (std::size_t at : lfnUnitOffsets) {
      const auto unit = static_cast<char16_t>(le16(*slot, at));
      if (unit != 0x0000 && unit != 0xFFFF) units.push_back(unit);
    }
  }
  return utf16ToUtf8(units);
}

}  // namespace vantrel
