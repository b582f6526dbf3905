#pragma once
// The Linux drive lister: whole disks as the kernel shows them under /sys/block.
//
// Numbering follows the Windows device numbers the rest of the system expects: index 0 is the
// disk holding the root filesystem when there is one (listed or not, e.g. when it cannot be
// opened), so the refusal to scan disk 0 protects the system disk. When no disk can be found
// for the root (a network root, a filesystem in memory), number 0 goes to the first fixed disk
// that is neither a loop device nor on USB or an SD/MMC slot, or to nobody: never to a card or
// stick the user came to scan. Real disks follow in natural name order (sda, sdb, ...,
// nvme0n1), then file-backed loop devices (loop2, loop10); loop devices of snaps and other
// squashfs images are no disks to scan and are left out, so they cannot crowd a card out of the
// 32 numbers. A disk keeps the number it was first listed under for the life of the lister,
// disks that appear later get the next free number, and numbers from 32 on are never listed.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "disk/drive.h"
#include "disk/mount_table.h"

namespace vantrel {

// Where the kernel's views are found; tests point them into a folder of their own.
struct SysfsLayout {
  std::filesystem::path sysRoot = "/sys";
  std::filesystem::path devRoot = "/dev";
  std::filesystem::path procRoot = "/proc";
};

class SysfsDriveLister {
 public:
  explicit SysfsDriveLister(SysfsLayout layout) : layout_(std::move(layout)) {}
  Result<std::vector<Drive>> list();

 private:
  SysfsLayout layout_;
  // Guards numbered_ only; taken last and released before returning, never around a call out.
  std::mutex numberingMu_;
  // Kernel names by index; an empty name holds its number back from every disk.
  std::vector<std::string> numbered_;
};

// What one /sys/block entry says about its disk; nullopt when it is not a disk to list (a
// partition, a virtual device other than a file-backed loop device, a loop device of a snap or
// of a mounted squashfs image, size 0, or a device node that cannot be opened for reading).
struct SysfsDisk {
  std::string name;
  // Vendor and model joined and trimmed, "SD card" and the card's name, or a loop device's
  // backing file name; empty when unknown.
  std::string model;
  std::uint64_t size = 0;
  std::string interfaceType;
  bool removable = false;
  bool loop = false;
};
std::optional<SysfsDisk> describeSysfsDisk(const SysfsLayout& layout,
                                           const std::vector<Mount>& mounts,
                                           const std::string& name);

// The kernel names of the whole disks that hold the root filesystem, in natural order: the
// device of the mount of "/" followed through partitions, device-mapper and md layers (every
// member), btrfs filesystems spanning several devices, the upper and lower folders of an
// overlay and the backing files of loop devices. Empty when the root lies on no disk.
std::vector<std::string> rootDisks(const SysfsLayout& layout, const std::vector<Mount>& mounts);

// The mounts of this process as the layout's proc folder lists them.
std::vector<Mount> readMounts(const SysfsLayout& layout);

// Natural order of kernel names: digit runs compare as numbers (loop2 before loop10).
bool naturalNameLess(const std::string& a, const std::string& b);

}  // namespace vantrel
