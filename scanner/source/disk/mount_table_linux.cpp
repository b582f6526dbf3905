/*
 * Turns mountinfo text into Mount records, then answers which of them holds a path and what value
 * an option has. Lines are split on spaces before escapes are decoded, so an escaped space cannot
 * break a field in two.
 */
#include <algorithm>

#include "common/text.h"
#include "disk/mount_table.h"

namespace vantrel {
namespace {

// "\040" and the like back to the byte they stand for.
std::string unescapeField(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a space. A backslash without three octal digits after
    // it is kept as it stands.
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string_view digits = field.substr(i + 1, 3);
      if (std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '7'; })) {
        out +=
            static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

// The slash check keeps "/mnt/a" from holding "/mnt/ab"; "/" is exempt because its own slash is
// already matched.
bool holds(std::string_view mountPoint, std::string_view path) {
  if (!path.starts_with(mountPoint)) return false;
  return mountPoint == "/" || path.size() == mountPoint.size() || path[mountPoint.size()] == '/';
}

}  // namespace

std::vector<Mount> parseMountInfo(std::string_view text) {
  std::vector<Mount> mounts;
  for (const std::string_view line : splitOn(text, '\n')) {
    std::vector<std::string_view> fields;
    for (const std::string_view field : splitOn(line, ' ')) {
      if (!field.empty()) fields.push_back(field);
    }
    // Optional fields (7..) end at a lone "-"; three fields follow it.
    const auto dash = std::ranges::find(fields, std::string_view("-"));
    // With no optional fields the dash has index 6, the lowest accepted; the line's fixed fields
    // come before it.
    if (fields.size() < 6 || dash == fields.end() || dash - fields.begin() < 6 ||
        fields.end() - dash < 3) {
      continue;
    }
    Mount mount;
    mount.majorMinor = std::string(fields[2]);
    mount.mountPoint = unescapeField(fields[4]);
    mount.fsType = unescapeField(dash[1]);
    mount.source = unescapeField(dash[2]);
    if (fields.end() - dash > 3) mount.superOptions = unescapeField(dash[3]);
    mounts.push_back(std::move(mount));
  }
  return mounts;
}

const Mount* mountHolding(const std::vector<Mount>& mounts, std::string_view path) {
  const Mount* best = nullptr;
  for (const Mount& mount : mounts) {
    if (!holds(mount.mountPoint, path)) continue;
    // Two mount points of equal length that both hold the path are the same, so >= lets the later
    // mount win. The result points into `mounts` and is null when none holds the path.
    if (!best || mount.mountPoint.size() >= best->mountPoint.size()) best = &mount;
  }
  return best;
}

std::optional<std::string> mountOption(std::string_view options, std::string_view name) {
  for (const std::string_view option : splitOn(options, ',')) {
    // Requiring "=" right after the name keeps "subvol" from matching "subvolid=5"; the first
    // match wins, and an empty value is returned as an empty string.
    if (option.size() > name.size() && option.starts_with(name) && option[name.size()] == '=') {
      return std::string(option.substr(name.size() + 1));
    }
  }
  return std::nullopt;
}

}  // namespace vantrel
