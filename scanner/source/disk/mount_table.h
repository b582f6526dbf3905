#pragma once
// The mounts of a process as the kernel lists them in /proc/<pid>/mountinfo, one line each:
//
//   36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 - ext3 /dev/root rw,errors=continue
//   (1)(2)(3)   (4)   (5)         (6)      (7..)    (-) (8)    (9)       (10)
//
// (3) MAJOR:MINOR of the filesystem's device (major 0 for filesystems without a block device:
// btrfs, overlay, tmpfs, network filesystems), (5) the mount point, (8) the filesystem type,
// (9) the mount source, (10) the filesystem's own options. Fields escape space, tab, line feed
// and backslash as \040, \011, \012 and \134.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

struct Mount {
  std::string majorMinor;
  std::string mountPoint;
  std::string fsType;
  std::string source;
  std::string superOptions;
};

// The mounts in file order, escapes decoded; a line that does not have the layout is skipped.
std::vector<Mount> parseMountInfo(std::string_view text);

// The mount that holds the absolute `path`: the longest mount point that is `path` or one of
// its parent folders, and of several mounts on one point the last (it hides the others).
const Mount* mountHolding(const std::vector<Mount>& mounts, std::string_view path);

// The value of `name=value` in a comma-separated option list, or nullopt.
std::optional<std::string> mountOption(std::string_view options, std::string_view name);

}  // namespace vantrel
