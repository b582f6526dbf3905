#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <set>

#include "common/text.h"
#include "disk/drive_descriptor.h"
#include "disk/drive_sysfs.h"
#include "disk/sysfs_files.h"

namespace vantrel {
namespace fs = std::filesystem;
namespace {

// /sys/block/<name>/size counts 512-byte units whatever the disk's sector size.
constexpr std::uint64_t sysfsSectorBytes = 512;

// The subsystem a sysfs device directory belongs to ("usb", "scsi", "virtio", ...).
std::string subsystemOf(const fs::path& dir) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(dir / "subsystem", ec);
  return ec ? std::string() : target.filename().string();
}

std::string interfaceTypeOf(const SysfsLayout& layout, const std::string& name,
                            const fs::path& deviceDir) {
  const fs::path block = layout.sysRoot / "block" / name;
  if (pathExists(block / "loop" / "backing_file")) return "FileBackedVirtual";

  // Walk from the disk up to the root of the device tree, noting the buses on the way.
  std::set<std::string> subsystems;
  bool underAtaPort = false;
  static const std::regex ataPort("ata[0-9]+");
  const fs::path devicesRoot = layout.sysRoot / "devices";
  std::error_code ec;
  const fs::path top = fs::weakly_canonical(devicesRoot, ec);
  for (fs::path dir = deviceDir; !dir.empty() && dir != top && dir != dir.parent_path();
       dir = dir.parent_path()) {
    subsystems.insert(subsystemOf(dir));
    if (std::regex_match(dir.filename().string(), ataPort)) underAtaPort = true;
  }
  if (subsystems.contains("usb")) return "USB";
  if (subsystems.contains("virtio")) return "Virtual";
  if (subsystems.contains("nvme") || name.starts_with("nvme")) return "NVMe";
  if (subsystems.contains("mmc")) {
    return readSmallFile(block / "device" / "type").value_or("") == "MMC" ? "MMC" : "SD";
  }
  if (underAtaPort) return "SATA";
  if (subsystems.contains("scsi")) return "SCSI";
  return "Unknown";
}

// The file a loop device reads, as the kernel names it (it adds " (deleted)" once the file is
// gone), or nullopt for a device that is no loop device.
std::optional<std::string> backingFileOf(const fs::path& block) {
  auto file = readSmallFile(block / "loop" / "backing_file");
  constexpr std::string_view deleted = " (deleted)";
  if (file && file->ends_with(deleted)) file->resize(file->size() - deleted.size());
  return file;
}

// Snaps are squashfs images mounted through loop devices, 10 to 30 on a desktop.
bool isSnapImage(const std::string& backingFile) {
  return backingFile.starts_with("/snap/") || backingFile.starts_with("/var/lib/snapd/");
}

bool mountedAsSquashfs(const fs::path& block, const std::vector<Mount>& mounts) {
  const auto majorMinor = readSmallFile(block / "dev");
  return majorMinor && std::ranges::any_of(mounts, [&](const Mount& mount) {
           return mount.majorMinor == *majorMinor && mount.fsType == "squashfs";
         });
}

std::string modelOf(const fs::path& block, const std::string& interfaceType) {
  const fs::path device = block / "device";
  if (const auto model = readSmallFile(device / "model")) {
    const std::string joined = readSmallFile(device / "vendor").value_or("") + " " + *model;
    return std::string(trimSpace(joined));
  }
  // MMC and SD cards name themselves in "name" (a short product name such as "SC64G"), with
  // a manufacturer number beside it; virtio's "vendor" is a bus id, not a name.
  if (interfaceType == "SD" || interfaceType == "MMC") {
    std::string name = readSmallFile(device / "name").value_or("");
    if (name.empty()) name = readSmallFile(device / "manfid").value_or("");
    if (name.empty()) return "";
    return (interfaceType == "SD" ? "SD card " : "MMC ") + name;
  }
  return readSmallFile(device / "name").value_or("");
}

bool openableForReading(const fs::path& node) {
  const int fd = ::open(node.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace

bool naturalNameLess(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const bool digitA = std::isdigit(static_cast<unsigned char>(a[i]));
    const bool digitB = std::isdigit(static_cast<unsigned char>(b[j]));
    if (digitA && digitB) {
      std::size_t endA = i, endB = j;
      while (endA < a.size() && std::isdigit(static_cast<unsigned char>(a[endA]))) ++endA;
      while (endB < b.size() && std::isdigit(static_cast<unsigned char>(b[endB]))) ++endB;
      const std::string_view runA = std::string_view(a).substr(i, endA - i);
      const std::string_view runB = std::string_view(b).substr(j, endB - j);
      const auto strippedA = runA.substr(std::min(runA.find_first_not_of('0'), runA.size()));
      const auto strippedB = runB.substr(std::min(runB.find_first_not_of('0'), runB.size()));
      if (strippedA.size() != strippedB.size()) return strippedA.size() < strippedB.size();
      if (strippedA != strippedB) return strippedA < strippedB;
      i = endA;
      j = endB;
      continue;
    }
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    ++i;
    ++j;
  }
  if ((a.size() - i) != (b.size() - j)) return (a.size() - i) < (b.size() - j);
  return a < b;
}

std::optional<SysfsDisk> describeSysfsDisk(const SysfsLayout& layout,
                                           const std::vector<Mount>& mounts,
                                           const std::string& name) {
  const fs::path block = layout.sysRoot / "block" / name;
  if (pathExists(block / "partition")) return std::nullopt;
  std::error_code ec;
  const fs::path deviceDir = fs::canonical(block, ec);
  if (ec) return std::nullopt;
  // Virtual block devices (RAM disks, zram, device-mapper, md) are no disks of their own; a loop
  // device stands for its backing file, which is what file-backed test disks are.
  const std::optional<std::string> backingFile = backingFileOf(block);
  const fs::path virtualRoot = fs::weakly_canonical(layout.sysRoot / "devices" / "virtual", ec);
  if (!backingFile && deviceDir.string().starts_with(virtualRoot.string() + "/")) {
    return std::nullopt;
  }
  if (backingFile && (isSnapImage(*backingFile) || mountedAsSquashfs(block, mounts))) {
    return std::nullopt;
  }

  const auto sectors = readNumber(block / "size");
  if (!sectors || *sectors == 0 || *sectors > UINT64_MAX / sysfsSectorBytes) return std::nullopt;
  if (!openableForReading(layout.devRoot / name)) return std::nullopt;

  SysfsDisk disk;
  disk.name = name;
  disk.size = *sectors * sysfsSectorBytes;
  disk.interfaceType = interfaceTypeOf(layout, name, deviceDir);
  disk.model =
      backingFile ? fs::path(*backingFile).filename().string() : modelOf(block, disk.interfaceType);
  disk.removable = readNumber(block / "removable").value_or(0) != 0;
  disk.loop = backingFile.has_value();
  return disk;
}

namespace {

// Cards and sticks are what the user scans; a disk on none of their buses may be the system's.
bool mayHoldTheSystem(const SysfsDisk& disk) {
  return !disk.loop && !disk.removable && disk.interfaceType != "USB" &&
         disk.interfaceType != "SD" && disk.interfaceType != "MMC";
}

}  // namespace

Result<std::vector<Drive>> SysfsDriveLister::list() {
  const std::vector<Mount> mounts = readMounts(layout_);
  std::vector<SysfsDisk> disks;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(layout_.sysRoot / "block", ec)) {
    if (auto disk = describeSysfsDisk(layout_, mounts, entry.path().filename().string())) {
      disks.push_back(std::move(*disk));
    }
  }
  // Real disks before loop devices, each in natural name order.
  std::ranges::sort(disks, [](const SysfsDisk& a, const SysfsDisk& b) {
    if (a.loop != b.loop) return b.loop;
    return naturalNameLess(a.name, b.name);
  });

  const std::vector<std::string> system = rootDisks(layout_, mounts);

  std::vector<Drive> probed;
  {
    std::lock_guard lock(numberingMu_);
    if (numbered_.empty()) {
      // Number 0 stays with the system disk even while it cannot be opened, so that no other
      // disk inherits the number the start route refuses.
      numbered_ = system;
      if (numbered_.empty()) {
        const auto fixed = std::ranges::find_if(disks, mayHoldTheSystem);
        numbered_.push_back(fixed == disks.end() ? std::string() : fixed->name);
      }
    }
    for (const SysfsDisk& disk : disks) {
      auto known = std::ranges::find(numbered_, disk.name);
      if (known == numbered_.end()) known = numbered_.insert(numbered_.end(), disk.name);
      const int index = static_cast<int>(known - numbered_.begin());
      if (index >= maxDriveCount) continue;
      Drive drive = defaultDrive(index);
      if (!disk.model.empty()) drive.Model = disk.model;
      drive.Size = disk.size;
      drive.InterfaceType = disk.interfaceType;
      drive.MediaType = disk.removable ? "Removable Media" : "Fixed Media";
      drive.DeviceID = (layout_.devRoot / disk.name).string();
      probed.push_back(std::move(drive));
    }
  }
  return listedDrives(std::move(probed));
}

Result<std::vector<Drive>> enumerateDrives() {
  static SysfsDriveLister lister(SysfsLayout{});
  return lister.list();
}

}  // namespace vantrel
