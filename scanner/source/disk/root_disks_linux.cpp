// Which disks hold the root filesystem. The device in the mount of "/" is often no disk: a
// partition, a device-mapper target (LVM, LUKS) or md array over partitions of one or more
// disks, an anonymous device (btrfs), an overlay of folders on other mounts, or a loop device
// over a file on another filesystem. Each is followed down to the whole disks beneath it.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>

#include "common/text.h"
#include "disk/drive_sysfs.h"
#include "disk/sysfs_files.h"

namespace vantrel {
namespace fs = std::filesystem;
namespace {

// Bounds the chains followed (layers, overlays over loop devices over files on other mounts), so
// a loop of links or mounts cannot hold the listing.
constexpr int maxDepth = 16;

class RootDiskSearch {
 public:
  RootDiskSearch(const SysfsLayout& layout, const std::vector<Mount>& mounts)
      : layout_(layout), mounts_(mounts) {}

  std::vector<std::string> run() {
    if (const Mount* root = mountHolding(mounts_, "/")) followMount(*root, 0);
    std::ranges::sort(found_, naturalNameLess);
    found_.erase(std::unique(found_.begin(), found_.end()), found_.end());
    return found_;
  }

 private:
  void followPath(std::string_view path, int depth) {
    if (const Mount* mount = mountHolding(mounts_, path)) followMount(*mount, depth + 1);
  }

  void followMount(const Mount& mount, int depth) {
    if (depth > maxDepth) return;
    if (mount.fsType == "overlay") {
      // Writes go to the upper folder; the files shown come from the lower ones too.
      std::string folders = mountOption(mount.superOptions, "upperdir").value_or("");
      folders += ':';
      folders += mountOption(mount.superOptions, "lowerdir").value_or("");
      for (const std::string_view path : splitOn(folders, ':')) {
        if (path.starts_with('/')) followPath(path, depth);
      }
      return;
    }
    if (!mount.majorMinor.starts_with("0:")) {
      followBlock(layout_.sysRoot / "dev" / "block" / mount.majorMinor, depth);
      return;
    }
    // An anonymous device number (btrfs): the source names the device, and the filesystem may
    // span more devices than the one named.
    const std::optional<fs::path> source = blockOfSource(mount.source);
    if (!source) return;
    followBlock(*source, depth);
    std::error_code ec;
    for (const fs::path& member : btrfsMembers(fs::canonical(*source, ec).filename().string())) {
      followBlock(member, depth);
    }
  }

  // `dir` is a block device's folder in sysfs (a link is fine).
  void followBlock(const fs::path& link, int depth) {
    if (depth > maxDepth) return;
    std::error_code ec;
    fs::path dir = fs::canonical(link, ec);
    if (ec) return;
    if (pathExists(dir / "partition")) dir = dir.parent_path();
    std::vector<fs::path> slaves;
    for (const auto& entry : fs::directory_iterator(dir / "slaves", ec)) slaves.push_back(entry);
    if (!slaves.empty()) {
      for (const fs::path& slave : slaves) followBlock(slave, depth + 1);
      return;
    }
    const std::string name = dir.filename().string();
    if (const auto backing = readSmallFile(dir / "loop" / "backing_file")) {
      // A loop device stands for its file; only a file on no disk leaves the loop device itself.
      const std::size_t before = found_.size();
      followPath(*backing, depth);
      if (found_.size() > before) return;
    }
    if (pathExists(layout_.sysRoot / "block" / name)) found_.push_back(name);
  }

  // The sysfs folder of the block device a mount source such as "/dev/nvme0n1p2",
  // "/dev/mapper/root" or "/dev/disk/by-uuid/..." names.
  std::optional<fs::path> blockOfSource(std::string_view source) const {
    constexpr std::string_view devPrefix = "/dev/";
    if (!source.starts_with(devPrefix)) return std::nullopt;
    const fs::path node = layout_.devRoot / source.substr(devPrefix.size());
    struct stat st {};
    if (::stat(node.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
      return layout_.sysRoot / "dev" / "block" /
             (std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)));
    }
    // Without a device node to ask, the name is looked up among the kernel's block devices:
    // as it stands, or as a device-mapper name.
    std::error_code ec;
    const std::string name = fs::weakly_canonical(node, ec).filename().string();
    if (!name.empty() && pathExists(layout_.sysRoot / "class" / "block" / name)) {
      return layout_.sysRoot / "class" / "block" / name;
    }
    for (const auto& entry : fs::directory_iterator(layout_.sysRoot / "block", ec)) {
      if (readSmallFile(entry.path() / "dm" / "name") == name) return entry.path();
    }
    return std::nullopt;
  }

  // The devices of the btrfs filesystem that has a device of kernel name `name`.
  std::vector<fs::path> btrfsMembers(const std::string& name) const {
    std::error_code ec;
    for (const auto& filesystem : fs::directory_iterator(layout_.sysRoot / "fs" / "btrfs", ec)) {
      const fs::path devices = filesystem.path() / "devices";
      if (!pathExists(devices / name)) continue;
      std::vector<fs::path> members;
      for (const auto& entry : fs::directory_iterator(devices, ec)) members.push_back(entry);
      return members;
    }
    return {};
  }

  const SysfsLayout& layout_;
  const std::vector<Mount>& mounts_;
  std::vector<std::string> found_;
};

}  // namespace

std::vector<Mount> readMounts(const SysfsLayout& layout) {
  return parseMountInfo(readSmallFile(layout.procRoot / "self" / "mountinfo").value_or(""));
}

std::vector<std::string> rootDisks(const SysfsLayout& layout, const std::vector<Mount>& mounts) {
  return RootDiskSearch(layout, mounts).run();
}

}  // namespace vantrel
