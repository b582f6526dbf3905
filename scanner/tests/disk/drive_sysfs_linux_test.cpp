#include "disk/drive_sysfs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "loop_device.h"

namespace vantrel {
namespace {
namespace fs = std::filesystem;

// A miniature /sys and /dev laid out the way the kernel does it: devices in a tree with
// "subsystem" links, /sys/block and /sys/dev/block pointing into it.
class FakeSysfs {
 public:
  FakeSysfs() {
    root_ = fs::temp_directory_path() /
            ("vantrel-sysfs-" + std::to_string(::getpid()) + "-" + std::to_string(next()++));
    fs::create_directories(root_ / "sys" / "block");
    fs::create_directories(root_ / "sys" / "dev" / "block");
    fs::create_directories(root_ / "dev");
  }
  ~FakeSysfs() { fs::remove_all(root_); }

  SysfsLayout layout(std::optional<std::string> rootDevice = std::nullopt) const {
    return {root_ / "sys", root_ / "dev", std::move(rootDevice)};
  }

  // Creates the device directories of `chain` ("dir:subsystem" from the top down) below
  // /sys/devices and returns the last one.
  fs::path devicePath(std::initializer_list<std::string> chain) {
    fs::path dir = root_ / "sys" / "devices";
    for (const std::string& link : chain) {
      const auto colon = link.rfind('=');
      dir /= link.substr(0, colon);
      fs::create_directories(dir);
      if (colon != std::string::npos) {
        const fs::path bus = root_ / "sys" / "bus" / link.substr(colon + 1);
        fs::create_directories(bus);
        if (!fs::is_symlink(dir / "subsystem"))
          fs::create_directory_symlink(bus, dir / "subsystem");
      }
    }
    return dir;
  }

  // A disk `name` of `sectors` 512-byte units below `parent`, whose "device" link points to
  // `parent`; its node exists in /dev unless `withNode` is false.
  fs::path addDisk(const fs::path& parent, const std::string& name, std::uint64_t sectors,
                   const std::string& majorMinor, bool removable = false, bool withNode = true) {
    const fs::path block = parent / "block" / name;
    fs::create_directories(block);
    write(block / "size", std::to_string(sectors) + "\n");
    write(block / "removable", removable ? "1\n" : "0\n");
    fs::create_directory_symlink(parent, block / "device");
    fs::create_directory_symlink(block, root_ / "sys" / "block" / name);
    fs::create_directory_symlink(block, root_ / "sys" / "dev" / "block" / majorMinor);
    if (withNode) write(root_ / "dev" / name, "");
    return block;
  }

  fs::path addPartition(const fs::path& disk, const std::string& name,
                        const std::string& majorMinor) {
    const fs::path part = disk / name;
    fs::create_directories(part);
    write(part / "partition", "1\n");
    fs::create_directory_symlink(part, root_ / "sys" / "dev" / "block" / majorMinor);
    return part;
  }

  void removeDisk(const std::string& name) {
    fs::remove(root_ / "sys" / "block" / name);
    fs::remove(root_ / "dev" / name);
  }

  static void write(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  }

 private:
  static int& next() {
    static int n = 0;
    return n;
  }
  fs::path root_;
};

// One disk of each kind the lister tells apart, with sda holding the root filesystem.
struct MachineOfEveryBus {
  FakeSysfs sys;
  MachineOfEveryBus() {
    const fs::path sata = sys.devicePath({"pci0000:00", "0000:00:17.0=pci", "ata1=ata",
                                          "host0=scsi", "target0:0:0=scsi", "0:0:0:0=scsi"});
    FakeSysfs::write(sata / "vendor", "ATA     \n");
    FakeSysfs::write(sata / "model", "Samsung SSD 860 \n");
    const fs::path sda = sys.addDisk(sata, "sda", 1000215216, "8:0");
    sys.addPartition(sda, "sda1", "8:1");

    const fs::path usb =
        sys.devicePath({"pci0000:00", "0000:00:14.0=pci", "usb2=usb", "2-1=usb", "2-1:1.0=usb",
                        "host6=scsi", "target6:0:0=scsi", "6:0:0:0=scsi"});
    FakeSysfs::write(usb / "vendor", "SanDisk \n");
    FakeSysfs::write(usb / "model", "Cruzer Blade    \n");
    sys.addDisk(usb, "sdb", 60437492, "8:16", true);

    const fs::path nvme = sys.devicePath({"pci0000:00", "0000:01:00.0=pci", "nvme", "nvme0=nvme"});
    FakeSysfs::write(nvme / "model", "WDC PC SN730\n");
    sys.addDisk(nvme, "nvme0n1", 2000409264, "259:0");

    const fs::path mmc = sys.devicePath({"platform", "mmc_host", "mmc0", "mmc0:0001=mmc"});
    FakeSysfs::write(mmc / "name", "SD32G\n");
    FakeSysfs::write(mmc / "type", "SD\n");
    sys.addDisk(mmc, "mmcblk0", 62333952, "179:0");

    const fs::path virtio = sys.devicePath({"pci0000:00", "0000:00:02.0=pci", "virtio1=virtio"});
    FakeSysfs::write(virtio / "vendor", "0x1af4\n");  // a bus id, not a name
    sys.addDisk(virtio, "vda", 1048576, "254:0");

    const fs::path virtualBlock = sys.devicePath({"virtual"});
    const fs::path loop0 = sys.addDisk(virtualBlock, "loop0", 2048, "7:0");
    fs::create_directories(loop0 / "loop");
    FakeSysfs::write(loop0 / "loop" / "backing_file", "/tmp/card.img\n");
    sys.addDisk(virtualBlock, "loop1", 0, "7:1");       // nothing attached
    sys.addDisk(virtualBlock, "zram0", 8192, "252:0");  // swap in RAM: no disk

    sys.addDisk(usb, "sdc", 0, "8:32", true);             // card reader without a card
    sys.addDisk(usb, "sdd", 4096, "8:48", false, false);  // no device node to open
  }
};

TEST(SysfsDriveLister, DescribesEachBusAndPutsTheRootDiskFirst) {
  MachineOfEveryBus m;
  SysfsDriveLister lister(m.sys.layout("8:1"));
  const auto drives = lister.list();
  ASSERT_TRUE(drives.has_value()) << drives.error().text();
  const fs::path dev = m.sys.layout().devRoot;
  const std::vector<Drive> expected = {
      {0, "ATA Samsung SSD 860", 1000215216ull * 512, "SATA", "Fixed Media", dev / "sda"},
      {1, "PhysicalDrive1", 2048ull * 512, "FileBackedVirtual", "Fixed Media", dev / "loop0"},
      {2, "SD32G", 62333952ull * 512, "SD", "Fixed Media", dev / "mmcblk0"},
      {3, "WDC PC SN730", 2000409264ull * 512, "NVMe", "Fixed Media", dev / "nvme0n1"},
      {4, "SanDisk Cruzer Blade", 60437492ull * 512, "USB", "Removable Media", dev / "sdb"},
      {5, "PhysicalDrive5", 1048576ull * 512, "Virtual", "Fixed Media", dev / "vda"},
  };
  EXPECT_EQ(*drives, expected);
}

TEST(SysfsDriveLister, NumbersStayWhileDisksComeAndGo) {
  MachineOfEveryBus m;
  SysfsDriveLister lister(m.sys.layout("8:1"));
  ASSERT_TRUE(lister.list().has_value());

  m.sys.removeDisk("mmcblk0");
  const fs::path usb3 = m.sys.devicePath(
      {"pci0000:00", "0000:00:14.0=pci", "usb3=usb", "3-1=usb", "host7=scsi", "7:0:0:0=scsi"});
  m.sys.addDisk(usb3, "sde", 4096, "8:64", true);
  const auto drives = lister.list();
  ASSERT_TRUE(drives.has_value());
  std::vector<std::pair<std::int64_t, std::string>> seen;
  for (const Drive& d : *drives) seen.emplace_back(d.Index, fs::path(d.DeviceID).filename());
  const std::vector<std::pair<std::int64_t, std::string>> expected = {
      {0, "sda"}, {1, "loop0"}, {3, "nvme0n1"}, {4, "sdb"}, {5, "vda"}, {6, "sde"}};
  EXPECT_EQ(seen, expected);
}

TEST(SysfsDriveLister, KeepsNumberZeroForARootDiskThatCannotBeOpened) {
  MachineOfEveryBus m;
  fs::remove(m.sys.layout().devRoot / "sda");
  SysfsDriveLister lister(m.sys.layout("8:1"));
  const auto drives = lister.list();
  ASSERT_TRUE(drives.has_value());
  EXPECT_EQ(drives->front().DeviceID, m.sys.layout().devRoot / "loop0");
  EXPECT_EQ(drives->front().Index, 1);
}

TEST(SysfsDriveLister, WithoutARootDiskNumbersFollowNameOrder) {
  MachineOfEveryBus m;
  SysfsDriveLister lister(m.sys.layout("0:21"));  // an overlay root has no disk
  const auto drives = lister.list();
  ASSERT_TRUE(drives.has_value());
  EXPECT_EQ(drives->front().DeviceID, m.sys.layout().devRoot / "loop0");
  EXPECT_EQ(drives->front().Index, 0);
}

TEST(SysfsDriveLister, ListsAtMostThirtyTwoDisks) {
  FakeSysfs sys;
  const fs::path virtio = sys.devicePath({"pci0000:00", "0000:00:02.0=pci", "virtio1=virtio"});
  for (int i = 0; i < 40; ++i) {
    sys.addDisk(virtio, "vd" + std::to_string(i), 8, "254:" + std::to_string(i));
  }
  SysfsDriveLister lister(sys.layout());
  const auto drives = lister.list();
  ASSERT_TRUE(drives.has_value());
  ASSERT_EQ(drives->size(), 32u);
  EXPECT_EQ(drives->back().Index, 31);
  EXPECT_EQ(drives->back().DeviceID, sys.layout().devRoot / "vd31");
}

TEST(SysfsDriveLister, NoDiskIsTheAdministratorRightsError) {
  FakeSysfs sys;
  sys.addDisk(sys.devicePath({"virtual"}), "loop0", 0, "7:0");
  SysfsDriveLister lister(sys.layout());
  const auto drives = lister.list();
  ASSERT_FALSE(drives.has_value());
  EXPECT_EQ(drives.error().text(), noAccessibleDriveText);
}

TEST(WholeDiskOf, FollowsPartitionsAndMappedDevices) {
  MachineOfEveryBus m;
  const fs::path sys = m.sys.layout().sysRoot;
  // dm-0 (LVM on the NVMe disk's second partition).
  const fs::path nvmeDisk = fs::canonical(sys / "block" / "nvme0n1");
  const fs::path part = m.sys.addPartition(nvmeDisk, "nvme0n1p2", "259:2");
  const fs::path dm = m.sys.devicePath({"virtual", "block", "dm-0"});
  fs::create_directories(dm / "slaves");
  fs::create_directory_symlink(part, dm / "slaves" / "nvme0n1p2");
  fs::create_directory_symlink(dm, sys / "dev" / "block" / "253:0");

  EXPECT_EQ(wholeDiskOf(sys, "8:1"), "sda");
  EXPECT_EQ(wholeDiskOf(sys, "8:0"), "sda");
  EXPECT_EQ(wholeDiskOf(sys, "253:0"), "nvme0n1");
  EXPECT_EQ(wholeDiskOf(sys, "0:21"), std::nullopt);
}

TEST(NaturalNameLess, ComparesDigitRunsAsNumbers) {
  std::vector<std::string> names = {"sdb",      "loop10",  "sda",  "loop2", "nvme1n1",
                                    "nvme0n10", "nvme0n2", "sdaa", "loop02"};
  std::ranges::sort(names, naturalNameLess);
  const std::vector<std::string> expected = {"loop02",  "loop2", "loop10", "nvme0n2", "nvme0n10",
                                             "nvme1n1", "sda",   "sdaa",   "sdb"};
  EXPECT_EQ(names, expected);
}

TEST(EnumerateDrives, ListsALoopDeviceWithItsBackingFileAndExactSize) {
  constexpr std::uint64_t size = 3 * 1024 * 1024 + 512;
  test::LoopDevice loop(size);
  ASSERT_FALSE(loop.path().empty()) << "losetup failed (the tests run as root)";
  const auto drives = enumerateDrives();
  ASSERT_TRUE(drives.has_value()) << drives.error().text();
  const auto it = std::ranges::find(*drives, loop.path(), &Drive::DeviceID);
  ASSERT_NE(it, drives->end());
  EXPECT_EQ(it->InterfaceType, "FileBackedVirtual");
  EXPECT_EQ(it->Size, size);
  EXPECT_EQ(it->MediaType, "Fixed Media");
  EXPECT_LT(it->Index, maxDriveCount);

  // The same device keeps its number in a later listing.
  const auto again = enumerateDrives();
  ASSERT_TRUE(again.has_value());
  const auto same = std::ranges::find(*again, loop.path(), &Drive::DeviceID);
  ASSERT_NE(same, again->end());
  EXPECT_EQ(same->Index, it->Index);
}

}  // namespace
}  // namespace vantrel
