#pragma once
// The Linux drive lister: whole disks as the kernel shows them under /sys/block.
//
// Numbering follows the Windows device numbers the rest of the system expects: index 0 is the
// disk holding the root filesystem when there is one (listed or not, e.g. when it cannot be
// opened), so the refusal to scan disk 0 protects the system disk; the other disks follow in
// natural name order (sda, sdb, ..., loop2, loop10). A disk keeps the number it was first listed
// under for the life of the lister, disks that appear later get the next free number, and numbers
// from 32 on are never listed.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "disk/drive.h"

namespace vantrel {

struct SysfsLayout {
  std::filesystem::path sysRoot = "/sys";
  std::filesystem::path devRoot = "/dev";
  // "MAJOR:MINOR" of the block device holding the root filesystem, if any.
  std::optional<std::string> rootDevice;
};

class SysfsDriveLister {
 public:
  explicit SysfsDriveLister(SysfsLayout layout) : layout_(std::move(layout)) {}
  Result<std::vector<Drive>> list();

 private:
  SysfsLayout layout_;
  // Guards numbered_ only; taken last and released before returning, never around a call out.
  std::mutex numberingMu_;
  std::vector<std::string> numbered_;  // kernel names by index
};

// What one /sys/block entry says about its disk; nullopt when it is not a disk to list (a
// partition, a virtual device other than a file-backed loop device, size 0, or a device node
// that cannot be opened for reading).
struct SysfsDisk {
  std::string name;
  std::string model;  // vendor and model joined and trimmed; empty when unknown
  std::uint64_t size = 0;
  std::string interfaceType;
  bool removable = false;
};
std::optional<SysfsDisk> describeSysfsDisk(const SysfsLayout& layout, const std::string& name);

// The kernel name of the whole disk under the block device "MAJOR:MINOR" (through partitions
// and device-mapper/md layers), or nullopt.
std::optional<std::string> wholeDiskOf(const std::filesystem::path& sysRoot,
                                       const std::string& majorMinor);

// Natural order of kernel names: digit runs compare as numbers (loop2 before loop10).
bool naturalNameLess(const std::string& a, const std::string& b);

}  // namespace vantrel
