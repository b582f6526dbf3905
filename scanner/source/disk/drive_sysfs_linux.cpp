#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <regex>
#include <set>

#include "common/text.h"
#include "disk/drive_descriptor.h"
#include "disk/drive_sysfs.h"

namespace vantrel {
namespace fs = std::filesystem;
namespace {

// /sys/block/<name>/size counts 512-byte units whatever the disk's sector size.
constexpr std::uint64_t sysfsSectorBytes = 512;

std::optional<std::string> readSmallFile(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return std::string(trimSpace(text));
}

std::optional<std::uint64_t> readNumber(const fs::path& file) {
  const auto text = readSmallFile(file);
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc{} || end != text->data() + text->size()) return std::nullopt;
  return value;
}

bool pathExists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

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

std::string modelOf(const fs::path& block) {
  const fs::path device = block / "device";
  if (const auto model = readSmallFile(device / "model")) {
    const std::string joined = readSmallFile(device / "vendor").value_or("") + " " + *model;
    return std::string(trimSpace(joined));
  }
  // MMC and SD cards name themselves in "name"; virtio's "vendor" is a bus id, not a name.
  return readSmallFile(device / "name").value_or("");
}

bool openableForReading(const fs::path& node) {
  const int fd = ::open(node.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::optional<std::string> rootDeviceNumber() {
  struct stat st {};
  if (::stat("/", &st) != 0) return std::nullopt;
  return std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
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

std::optional<std::string> wholeDiskOf(const fs::path& sysRoot, const std::string& majorMinor) {
  std::error_code ec;
  fs::path dir = fs::canonical(sysRoot / "dev" / "block" / majorMinor, ec);
  // Follow device-mapper and md layers down to a disk; the depth bound guards against loops.
  for (int depth = 0; !ec && depth < 8; ++depth) {
    if (pathExists(dir / "partition")) dir = dir.parent_path();
    std::vector<fs::path> slaves;
    for (const auto& entry : fs::directory_iterator(dir / "slaves", ec)) slaves.push_back(entry);
    ec.clear();
    if (slaves.empty()) {
      const std::string name = dir.filename().string();
      if (pathExists(sysRoot / "block" / name)) return name;
      return std::nullopt;
    }
    std::ranges::sort(slaves);
    dir = fs::canonical(slaves.front(), ec);
  }
  return std::nullopt;
}

std::optional<SysfsDisk> describeSysfsDisk(const SysfsLayout& layout, const std::string& name) {
  const fs::path block = layout.sysRoot / "block" / name;
  if (pathExists(block / "partition")) return std::nullopt;
  std::error_code ec;
  const fs::path deviceDir = fs::canonical(block, ec);
  if (ec) return std::nullopt;
  // Virtual block devices (RAM disks, zram, device-mapper, md) are no disks of their own; a loop
  // device stands for its backing file, which is what file-backed test disks are.
  const bool fileBacked = pathExists(block / "loop" / "backing_file");
  const fs::path virtualRoot = fs::weakly_canonical(layout.sysRoot / "devices" / "virtual", ec);
  if (!fileBacked && deviceDir.string().starts_with(virtualRoot.string() + "/")) {
    return std::nullopt;
  }

  const auto sectors = readNumber(block / "size");
  if (!sectors || *sectors == 0 || *sectors > UINT64_MAX / sysfsSectorBytes) return std::nullopt;
  if (!openableForReading(layout.devRoot / name)) return std::nullopt;

  SysfsDisk disk;
  disk.name = name;
  disk.size = *sectors * sysfsSectorBytes;
  disk.model = modelOf(block);
  disk.interfaceType = interfaceTypeOf(layout, name, deviceDir);
  disk.removable = readNumber(block / "removable").value_or(0) != 0;
  return disk;
}

Result<std::vector<Drive>> SysfsDriveLister::list() {
  std::vector<SysfsDisk> disks;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(layout_.sysRoot / "block", ec)) {
    if (auto disk = describeSysfsDisk(layout_, entry.path().filename().string())) {
      disks.push_back(std::move(*disk));
    }
  }
  std::ranges::sort(disks, naturalNameLess, &SysfsDisk::name);
  const std::optional<std::string> rootDisk =
      layout_.rootDevice ? wholeDiskOf(layout_.sysRoot, *layout_.rootDevice) : std::nullopt;

  std::vector<Drive> probed;
  {
    std::lock_guard lock(numberingMu_);
    // Number 0 stays with the system disk even while it cannot be opened, so that no other
    // disk inherits the number the start route refuses.
    if (numbered_.empty() && rootDisk) numbered_.push_back(*rootDisk);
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
  static SysfsDriveLister lister(SysfsLayout{.rootDevice = rootDeviceNumber()});
  return lister.list();
}

}  // namespace vantrel
