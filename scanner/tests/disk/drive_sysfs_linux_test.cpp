/*
 * Builds small imitations of /sys, /dev and /proc in a temporary directory and checks which disks
 * the lister and rootDisks find there, in what order and under which numbers. A test first makes a
 * device directory with devicePath, hangs a disk below it with addDisk, and then stacks
 * partitions, mapper layers or btrfs members on the paths those helpers return. The mount table is
 * written separately and decides which disk holds the root. The lister gets only the layout of the
 * tree, so the fixture has to outlive its calls. Two tests use the running system instead: one
 * resolves its real root, the other attaches a loop device.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <tuple>

#include "disk/drive_sysfs.h"
#include "loop_device.h"

namespace vantrel {
namespace {
namespace fs = std::filesystem;

// A miniature /sys and /dev laid out the way the kernel does it: devices in a tree with
// "subsystem" links, /sys/block and /sys/dev/block pointing into it.
class FakeSysfs {
 public:
  FakeSysfs() {
    // The process id keeps test processes running side by side apart, and the counter does so for
    // fixtures within one process, such as the fresh machine built for each case of a table.
    root_ = fs::temp_directory_path() /
            ("vantrel-sysfs-" + std::to_string(::getpid()) + "-" + std::to_string(next()++));
    fs::create_directories(root_ / "sys" / "block");
    fs::create_directories(root_ / "sys" / "dev" / "block");
    fs::create_directories(root_ / "sys" / "class" / "block");
    fs::create_directories(root_ / "dev");
    fs::create_directories(root_ / "proc" / "self");
  }
  // remove_all deletes symbolic links without following them, so the many links inside the tree
  // cannot lead the cleanup elsewhere.
  ~FakeSysfs() { fs::remove_all(root_); }

  // The three roots replace the real /sys, /dev and /proc, so an expected DeviceID in these tests
  // is a path below devRoot and not below /dev.
  SysfsLayout layout() const { return {root_ / "sys", root_ / "dev", root_ / "proc"}; }

  // Lines of /proc/self/mountinfo from "MAJOR:MINOR mountpoint fstype source options" each.
  void mounts(std::initializer_list<std::string> lines) {
    std::string text;
    int id = 20;
    for (const std::string& line : lines) {
      // Fields are split at white space and exactly five are taken, so a mount point or option
      // list containing a space would be cut. "8:1 / ext4 /dev/root rw" becomes "20 1 8:1 / /
      // rw,relatime shared:1 - ext4 /dev/root rw", with the mount ids counting up from 20.
      std::istringstream fields(line);
      std::string majorMinor, point, type, source, options;
      fields >> majorMinor >> point >> type >> source >> options;
      text += std::to_string(id) + " 1 " + majorMinor + " / " + point + " rw,relatime shared:1 - " +
              type + " " + source + " " + options + "\n";
      ++id;
    }
    // The file is rewritten whole, so a later call replaces the earlier table instead of adding to
    // it; a test that needs several mounts passes them in one call.
    write(root_ / "proc" / "self" / "mountinfo", text);
  }
  // The usual machine: an ext4 root on partition `majorMinor`.
  void rootOn(const std::string& majorMinor) {
    mounts({majorMinor + " / ext4 /dev/root rw", "0:21 /proc proc proc rw"});
  }

  // Creates the device directories of `chain` ("dir:subsystem" from the top down) below
  // /sys/devices and returns the last one.
  fs::path devicePath(std::initializer_list<std::string> chain) {
    fs::path dir = root_ / "sys" / "devices";
    for (const std::string& link : chain) {
      // The subsystem follows the last '=', because the directory names themselves contain colons:
      // "0000:00:17.0=pci" gives the directory 0000:00:17.0 with a link to sys/bus/pci. Without
      // '=' the search returns npos, substr keeps the whole text as the name, and no link is made.
      const auto colon = link.rfind('=');
      dir /= link.substr(0, colon);
      fs::create_directories(dir);
      if (colon != std::string::npos) {
        const fs::path bus = root_ / "sys" / "bus" / link.substr(colon + 1);
        fs::create_directories(bus);
        // Chains may share their upper directories, as two USB chains below the same PCI
        // controller do. Creating a link that already exists would throw, so the first one is
        // kept.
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
    // The size is a count of 512-byte units, so 2048 here is a disk of 1048576 bytes. A size of 0
    // stands for a reader without a card or a loop device with nothing attached.
    write(block / "size", std::to_string(sectors) + "\n");
    write(block / "removable", removable ? "1\n" : "0\n");
    write(block / "dev", majorMinor + "\n");
    fs::create_directory_symlink(block, root_ / "sys" / "class" / "block" / name);
    // Vendor, model, name and type are written into the parent's directory, and this link makes
    // them reachable from the disk as device/model and so on.
    fs::create_directory_symlink(parent, block / "device");
    fs::create_directory_symlink(block, root_ / "sys" / "block" / name);
    // The link named by block number is what ties a mountinfo entry such as 8:1 to a directory in
    // the device tree.
    fs::create_directory_symlink(block, root_ / "sys" / "dev" / "block" / majorMinor);
    // The node is an empty ordinary file. It can be opened, but its own length says nothing about
    // the disk, so the expected sizes come from the sector count above.
    if (withNode) write(root_ / "dev" / name, "");
    return block;
  }

  fs::path addPartition(const fs::path& disk, const std::string& name,
                        const std::string& majorMinor) {
    // A partition lies inside its disk's directory, so the whole disk is the parent of the
    // partition's real path. It gets no link in sys/block, which lists whole devices.
    const fs::path part = disk / name;
    fs::create_directories(part);
    write(part / "partition", "1\n");
    write(part / "dev", majorMinor + "\n");
    fs::create_directory_symlink(part, root_ / "sys" / "class" / "block" / name);
    fs::create_directory_symlink(part, root_ / "sys" / "dev" / "block" / majorMinor);
    return part;
  }

  // A file-backed loop device `loopN` (major 7) reading `backingFile`.
  fs::path addLoop(int n, const std::string& backingFile, std::uint64_t sectors = 2048) {
    const std::string name = "loop" + std::to_string(n);
    // Going through addDisk gives the loop device a node and the usual links as well. The
    // loop/backing_file entry written below is what sets it apart from a loop device with no image
    // attached.
    const fs::path loop = addDisk(devicePath({"virtual"}), name, sectors, "7:" + std::to_string(n));
    fs::create_directories(loop / "loop");
    write(loop / "loop" / "backing_file", backingFile + "\n");
    return loop;
  }

  // A device-mapper or md device `name` (block numbers `majorMinor`) over `lower` devices.
  fs::path addLayer(const std::string& name, const std::string& majorMinor,
                    std::initializer_list<fs::path> lower, const std::string& dmName = "") {
    // A layer gets neither a size file nor a node in dev: it is there to be walked through on the
    // way from a mount down to a disk, not to be listed.
    const fs::path dir = devicePath({"virtual", "block", name});
    fs::create_directories(dir / "slaves");
    for (const fs::path& slave : lower) {
      // Each link is named after the lower device, and its target is the path an earlier helper
      // returned, so layers have to be built from the bottom up.
      fs::create_directory_symlink(slave, dir / "slaves" / slave.filename());
    }
    write(dir / "dev", majorMinor + "\n");
    // Only device-mapper layers have this name, which is the last part of a path like
    // /dev/mapper/luks-root. An md device is added without one.
    if (!dmName.empty()) {
      fs::create_directories(dir / "dm");
      write(dir / "dm" / "name", dmName + "\n");
    }
    fs::create_directory_symlink(dir, root_ / "sys" / "block" / name);
    fs::create_directory_symlink(dir, root_ / "sys" / "class" / "block" / name);
    fs::create_directory_symlink(dir, root_ / "sys" / "dev" / "block" / majorMinor);
    return dir;
  }

  // Links a btrfs filesystem to its member devices. Its mount carries a number such as 0:31 that
  // has no entry in sys/dev/block, so the number alone leads to no device.
  void addBtrfs(const std::string& uuid, std::initializer_list<fs::path> members) {
    const fs::path devices = root_ / "sys" / "fs" / "btrfs" / uuid / "devices";
    fs::create_directories(devices);
    for (const fs::path& member : members) {
      fs::create_directory_symlink(member, devices / member.filename());
    }
  }

  // A partition of the listed disk `disk`.
  fs::path addPartitionOf(const std::string& disk, const std::string& name,
                          const std::string& majorMinor) {
    // canonical follows the sys/block link to the directory below sys/devices, so the returned
    // path has the disk's real directory as its parent. It throws if the disk has not been added
    // yet.
    return addPartition(fs::canonical(root_ / "sys" / "block" / disk), name, majorMinor);
  }

  // Takes away the sys/block link and the node only. The device directory and its other links
  // stay, so adding the same name again would throw on the links that still exist.
  void removeDisk(const std::string& name) {
    fs::remove(root_ / "sys" / "block" / name);
    fs::remove(root_ / "dev" / name);
  }

  // An ofstream creates no directories, so the parent directory must exist before an attribute is
  // written into it.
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
    // This chain and the USB one below both end in SCSI devices. The last subsystem is therefore
    // the same for SATA and USB, and only the directories further up, ata1 or usb2, tell the two
    // apart.
    const fs::path sata = sys.devicePath({"pci0000:00", "0000:00:17.0=pci", "ata1=ata",
                                          "host0=scsi", "target0:0:0=scsi", "0:0:0:0=scsi"});
    FakeSysfs::write(sata / "vendor", "ATA     \n");
    FakeSysfs::write(sata / "model", "Samsung SSD 860 \n");
    // 1000215216 units of 512 bytes make a disk of about 512 GB. Its partition sda1 is the 8:1
    // that tests pass to rootOn.
    const fs::path sda = sys.addDisk(sata, "sda", 1000215216, "8:0");
    sys.addPartition(sda, "sda1", "8:1");

    const fs::path usb =
        sys.devicePath({"pci0000:00", "0000:00:14.0=pci", "usb2=usb", "2-1=usb", "2-1:1.0=usb",
                        "host6=scsi", "target6:0:0=scsi", "6:0:0:0=scsi"});
    FakeSysfs::write(usb / "vendor", "SanDisk \n");
    FakeSysfs::write(usb / "model", "Cruzer Blade    \n");
    // The removable flag set here is what turns the expected media type into "Removable Media";
    // the SD card further down leaves it clear and is expected as "Fixed Media".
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

    // Ten disks exist once the constructor is done and six are expected in the list. loop1, zram0,
    // sdc and sdd are each left out for the reason noted beside them.
    const fs::path virtualBlock = sys.devicePath({"virtual"});
    sys.addLoop(0, "/tmp/card.img");
    sys.addDisk(virtualBlock, "loop1", 0, "7:1");       // nothing attached
    sys.addDisk(virtualBlock, "zram0", 8192, "252:0");  // swap in RAM: no disk

    sys.addDisk(usb, "sdc", 0, "8:32", true);             // card reader without a card
    sys.addDisk(usb, "sdd", 4096, "8:48", false, false);  // no device node to open
  }
};

TEST(SysfsDriveLister, DescribesEachBusAndPutsTheRootDiskFirst) {
  MachineOfEveryBus m;
  m.sys.rootOn("8:1");
  SysfsDriveLister lister(m.sys.layout());
  const auto drives = lister.list();
  ASSERT_TRUE(drives.has_value()) << drives.error().text();
  const fs::path dev = m.sys.layout().devRoot;
  // After the root disk the others follow in name order, with loop devices last although "loop0"
  // sorts before "mmcblk0". The padding of vendor and model is trimmed, and vda, which has no
  // model file and only a bus id as vendor, falls back to PhysicalDrive4.
  const std::vector<Drive> expected = {
      {0, "ATA Samsung SSD 860", 1000215216ull * 512, "SATA", "Fixed Media", dev / "sda"},
      {1, "SD card SD32G", 62333952ull * 512, "SD", "Fixed Media", dev / "mmcblk0"},
      {2, "WDC PC SN730", 2000409264ull * 512, "NVMe", "Fixed Media", dev / "nvme0n1"},
      {3, "SanDisk Cruzer Blade", 60437492ull * 512, "USB", "Removable Media", dev / "sdb"},
      {4, "PhysicalDrive4", 1048576ull * 512, "Virtual", "Fixed Media", dev / "vda"},
      {5, "card.img", 2048ull * 512, "FileBackedVirtual", "Fixed Media", dev / "loop0"},
  };
  EXPECT_EQ(*drives, expected);
}

TEST(SysfsDriveLister, NumbersStayWhileDisksComeAndGo) {
  MachineOfEveryBus m;
  m.sys.rootOn("8:1");
  SysfsDriveLister lister(m.sys.layout());
  // This first listing hands out the numbers 0 to 5. The changes below have to come after it, and
  // the same lister object must be used again, because the numbers are remembered between its
  // calls.
  ASSERT_TRUE(lister.list().has_value());

  m.sys.removeDisk("mmcblk0");
  const fs::path usb3 = m.sys.devicePath(
      {"pci0000:00", "0000:00:14.0=pci", "usb3=usb", "3-1=usb", "host7=scsi", "7:0:0:0=scsi"});
  m.sys.addDisk(usb3, "sde", 4096, "8:64", true);
  m.sys.addLoop(2, "/home/u/demo.img");
  const auto drives = lister.list();
  ASSERT_TRUE(drives.has_value());
  std::vector<std::pair<std::int64_t, std::string>> seen;
  for (const Drive& d : *drives) seen.emplace_back(d.Index, fs::path(d.DeviceID).filename());
  // Number 1 stays empty after the card is gone. The new sde and loop2 get 6 and 7, even though
  // sde would sort before vda by name, so a number a user has already seen does not move to
  // another disk.
  const std::vector<std::pair<std::int64_t, std::string>> expected = {
      {0, "sda"}, {2, "nvme0n1"}, {3, "sdb"}, {4, "vda"}, {5, "loop0"}, {6, "sde"}, {7, "loop2"}};
  EXPECT_EQ(seen, expected);
}

TEST(SysfsDriveLister, KeepsNumberZeroForARootDiskThatCannotBeOpened) {
  MachineOfEveryBus m;
  m.sys.rootOn("8:1");
  // Only the node goes, so the mount table still leads through sda1 to sda. Number 0 stays
  // reserved for it and the list starts with the card at 1.
  fs::remove(m.sys.layout().devRoot / "sda");
  SysfsDriveLister lister(m.sys.layout());
  const auto drives = lister.list();
  ASSERT_TRUE(drives.has_value());
  EXPECT_EQ(drives->front().DeviceID, m.sys.layout().devRoot / "mmcblk0");
  EXPECT_EQ(drives->front().Index, 1);
}

// When the root lies on no disk, number 0 goes to a fixed disk on an internal bus, never to a
// card, a stick or a loop device; without one it stays unused.
TEST(SysfsDriveLister, WithoutARootDiskNumberZeroIsNoCardOrStick) {
  {
    MachineOfEveryBus m;
    // A network mount has the number 0:40, which belongs to no block device. With sda out of the
    // way too, the NVMe disk takes 0 although the card sorts before it by name.
    m.sys.mounts({"0:40 / nfs4 server:/export rw"});
    fs::remove(m.sys.layout().devRoot / "sda");
    SysfsDriveLister lister(m.sys.layout());
    const auto drives = lister.list();
    ASSERT_TRUE(drives.has_value());
    EXPECT_EQ(drives->at(0).DeviceID, m.sys.layout().devRoot / "nvme0n1");
    EXPECT_EQ(drives->at(0).Index, 0);
    EXPECT_EQ(drives->at(1).DeviceID, m.sys.layout().devRoot / "mmcblk0");
    EXPECT_EQ(drives->at(1).Index, 1);
  }
  {
    FakeSysfs sys;  // a laptop booted from the network: a built-in SD reader and a stick
    sys.mounts({"0:21 / tmpfs rootfs rw"});
    const fs::path mmc = sys.devicePath({"platform", "mmc_host", "mmc0", "mmc0:aaaa=mmc"});
    FakeSysfs::write(mmc / "type", "SD\n");
    sys.addDisk(mmc, "mmcblk0", 4096, "179:0");
    const fs::path usb = sys.devicePath({"pci0000:00", "usb1=usb", "1-1=usb", "host2=scsi"});
    // The stick reports itself as not removable, as some do, so the flag alone would make it look
    // like a fixed disk; its USB bus has to keep it from number 0.
    sys.addDisk(usb, "sda", 4096, "8:0", false);
    sys.addLoop(0, "/tmp/card.img");
    SysfsDriveLister lister(sys.layout());
    const auto drives = lister.list();
    ASSERT_TRUE(drives.has_value());
    std::vector<std::int64_t> indexes;
    for (const Drive& d : *drives) indexes.push_back(d.Index);
    // The card, the stick and the loop device take 1 to 3 in that order, and 0 is left out instead
    // of being given to the first of them.
    EXPECT_EQ(indexes, (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(drives->back().DeviceID, sys.layout().devRoot / "loop0");
  }
}

// Root filesystems as desktops and servers lay them out, each over MachineOfEveryBus's sda
// (8:0, partition sda1 8:1), nvme0n1 (259:0) and sdb (the USB stick, 8:16).
TEST(RootDisks, FollowTheRootDownToItsWholeDisks) {
  // Each layOut function changes a fresh machine and writes its mount table. The expected values
  // are kernel names of whole disks, and where there are two they come in name order.
  const struct {
    const char* what;
    std::function<void(FakeSysfs&)> layOut;
    std::vector<std::string> expected;
  } cases[] = {
      {"ext4 on a partition", [](FakeSysfs& sys) { sys.rootOn("8:1"); }, {"sda"}},
      {"ext4 on a whole disk", [](FakeSysfs& sys) { sys.rootOn("259:0"); }, {"nvme0n1"}},
      {"LVM on LUKS",
       [](FakeSysfs& sys) {
         // Built from the bottom up and walked from the top down: the root 253:1 is dm-1, its
         // slave is dm-0, below that lies nvme0n1p3, and the directory around that partition is
         // nvme0n1.
         const fs::path part = sys.addPartitionOf("nvme0n1", "nvme0n1p3", "259:3");
         const fs::path crypt = sys.addLayer("dm-0", "253:0", {part}, "nvme0n1p3_crypt");
         sys.addLayer("dm-1", "253:1", {crypt}, "vg-root");
         sys.mounts({"253:1 / ext4 /dev/mapper/vg-root rw"});
       },
       {"nvme0n1"}},
      {"md RAID 1 over two disks",
       [](FakeSysfs& sys) {
         const fs::path part = sys.addPartitionOf("nvme0n1", "nvme0n1p1", "259:1");
         // The second member is the sda1 that MachineOfEveryBus already made, looked up by its
         // block number. One RAID root therefore leads to two disks.
         sys.addLayer("md0", "9:0",
                      {part, fs::canonical(sys.layout().sysRoot / "dev" / "block" / "8:1")});
         sys.mounts({"9:0 / xfs /dev/md0 rw"});
       },
       {"nvme0n1", "sda"}},
      {"btrfs over two devices",
       [](FakeSysfs& sys) {
         const fs::path part = sys.addPartitionOf("nvme0n1", "nvme0n1p2", "259:2");
         // The mount's source names only nvme0n1p2, so sda can be found only through the member
         // list created here.
         sys.addBtrfs("0b1d", {part, fs::canonical(sys.layout().sysRoot / "dev/block/8:1")});
         sys.mounts({"0:31 / btrfs /dev/nvme0n1p2 rw,subvol=/@"});
       },
       {"nvme0n1", "sda"}},
      {"btrfs on LUKS named by its mapper path",
       [](FakeSysfs& sys) {
         const fs::path part = sys.addPartitionOf("nvme0n1", "nvme0n1p2", "259:2");
         // The tree has no dev/mapper directory. The source /dev/mapper/luks-root can be matched
         // only by the name stored with dm-0, whose slave then leads to the partition.
         const fs::path crypt = sys.addLayer("dm-0", "253:0", {part}, "luks-root");
         sys.addBtrfs("0b1d", {crypt});
         sys.mounts({"0:31 / btrfs /dev/mapper/luks-root rw,subvol=/@"});
       },
       {"nvme0n1"}},
      {"a container's overlay on the host's disk",
       [](FakeSysfs& sys) {
         // The overlay has no device of its own, but its directories lie below /var/lib/docker,
         // which is mounted from 259:0. That mount comes later in the table, so the table has to
         // be read whole before the root is resolved.
         sys.mounts(
             {"0:50 / overlay overlay "
              "rw,lowerdir=/var/lib/docker/overlay2/l/A:/var/lib/docker/overlay2/l/B,"
              "upperdir=/var/lib/docker/overlay2/c/diff,workdir=/var/lib/docker/w",
              "259:0 /var/lib/docker ext4 /dev/nvme0n1 rw", "0:21 /proc proc proc rw"});
       },
       {"nvme0n1"}},
      {"a live system: overlay of a squashfs image on the stick and a folder in memory",
       [](FakeSysfs& sys) {
         // The longest walk: the lower directory is the squashfs mounted from loop5, the image
         // behind loop5 lies on the medium mounted from sdb1, and sdb1 belongs to sdb. The upper
         // directory is in memory and adds no disk.
         sys.addPartitionOf("sdb", "sdb1", "8:17");
         sys.addLoop(5, "/run/live/medium/live/filesystem.squashfs");
         sys.mounts({"0:25 /run tmpfs tmpfs rw", "8:17 /run/live/medium iso9660 /dev/sdb1 ro",
                     "7:5 /run/live/rootfs/filesystem.squashfs squashfs /dev/loop5 ro",
                     "0:26 /run/live/overlay tmpfs tmpfs rw",
                     "0:27 / overlay overlay rw,lowerdir=/run/live/rootfs/filesystem.squashfs/,"
                     "upperdir=/run/live/overlay/rw,workdir=/run/live/overlay/work"});
       },
       {"sdb"}},
      {"a network root", [](FakeSysfs& sys) { sys.mounts({"0:40 / nfs4 server:/export rw"}); }, {}},
      {"a root in memory", [](FakeSysfs& sys) { sys.mounts({"0:2 / rootfs rootfs rw"}); }, {}},
      {"no mount table", [](FakeSysfs&) {}, {}},
  };
  for (const auto& c : cases) {
    // A new machine per case is needed because several layouts add the same names, such as dm-0 or
    // nvme0n1p2, and creating their links twice would throw.
    MachineOfEveryBus m;
    c.layOut(m.sys);
    const SysfsLayout layout = m.sys.layout();
    EXPECT_EQ(rootDisks(layout, readMounts(layout)), c.expected) << c.what;
  }
}

TEST(RootDisks, TheRealRootIsFound) {
  struct stat st {};
  ASSERT_EQ(::stat("/", &st), 0);
  const SysfsLayout layout;
  const auto disks = rootDisks(layout, readMounts(layout));
  // Major number 0 marks a filesystem without a block device of its own, such as an overlay in a
  // container, where an empty result is acceptable. With another major number at least one disk
  // must be found.
  if (major(st.st_dev) != 0) {
    EXPECT_FALSE(disks.empty());
  }
  for (const std::string& disk : disks) EXPECT_TRUE(fs::exists("/sys/block/" + disk)) << disk;
}

// Snaps put 10 to 30 squashfs images on loop devices; they must not take the numbers a card
// needs, while the image files the user attached stay listed after the real disks.
TEST(SysfsDriveLister, LeavesOutSnapAndSquashfsLoopDevices) {
  FakeSysfs sys;
  sys.rootOn("259:1");
  const fs::path nvme = sys.devicePath({"pci0000:00", "0000:01:00.0=pci", "nvme0=nvme"});
  sys.addPartition(sys.addDisk(nvme, "nvme0n1", 4096, "259:0"), "nvme0n1p1", "259:1");
  for (int i = 0; i < 30; ++i) {
    // The two conditions mix both folders with both endings: 3 gives
    // "/var/lib/snapd/snaps/core22_3.snap (deleted)" and 4 gives "/snap/firefox/4.snap".
    sys.addLoop(i, (i % 2 ? "/var/lib/snapd/snaps/core22_" : "/snap/firefox/") + std::to_string(i) +
                       (i % 3 ? ".snap" : ".snap (deleted)"));
  }
  // This image lies in no snap folder and is left out as well; the table below shows it mounted as
  // squashfs.
  sys.addLoop(30, "/home/u/Downloads/tools.sqfs");
  sys.addLoop(31, "/home/u/card.img (deleted)");
  // A folder called snap inside a home directory is not the system's /snap, so this image has to
  // stay in the list.
  sys.addLoop(32, "/home/u/snap/notes.img");
  sys.mounts({"259:1 / ext4 /dev/nvme0n1p1 rw", "7:30 /mnt/tools squashfs /dev/loop30 ro"});
  const fs::path mmc = sys.devicePath({"platform", "mmc_host", "mmc0", "mmc0:aaaa=mmc"});
  FakeSysfs::write(mmc / "type", "SD\n");
  FakeSysfs::write(mmc / "name", "SC64G\n");
  sys.addDisk(mmc, "mmcblk0", 4096, "179:0");

  SysfsDriveLister lister(sys.layout());
  const auto drives = lister.list();
  ASSERT_TRUE(drives.has_value());
  std::vector<std::tuple<std::int64_t, std::string, std::string>> seen;
  for (const Drive& d : *drives) {
    seen.emplace_back(d.Index, fs::path(d.DeviceID).filename(), d.Model);
  }
  // The loop devices left out use up no numbers: the card gets 1 and the two images follow with 2
  // and 3. The " (deleted)" ending is gone from the model of loop31.
  const std::vector<std::tuple<std::int64_t, std::string, std::string>> expected = {
      {0, "nvme0n1", "PhysicalDrive0"},
      {1, "mmcblk0", "SD card SC64G"},
      {2, "loop31", "card.img"},
      {3, "loop32", "notes.img"}};
  EXPECT_EQ(seen, expected);
}

TEST(SysfsDriveLister, NamesCardsByTheirOwnNames) {
  const struct {
    const char* type;
    const char* name;
    const char* manfid;
    std::string model;
  } cases[] = {
      {"SD", "SC64G", "0x000003", "SD card SC64G"},
      {"MMC", "BJTD4R", "0x000015", "MMC BJTD4R"},
      {"SD", "", "0x000003", "SD card 0x000003"},
      {"SD", "", "", "PhysicalDrive1"},
  };
  for (const auto& c : cases) {
    FakeSysfs sys;
    const fs::path mmc = sys.devicePath({"platform", "mmc_host", "mmc0", "mmc0:aaaa=mmc"});
    FakeSysfs::write(mmc / "type", std::string(c.type) + "\n");
    if (*c.name) FakeSysfs::write(mmc / "name", std::string(c.name) + "\n");
    if (*c.manfid) FakeSysfs::write(mmc / "manfid", std::string(c.manfid) + "\n");
    sys.addDisk(mmc, "mmcblk0", 4096, "179:0");
    SysfsDriveLister lister(sys.layout());  // no system disk: number 0 stays unused
    const auto drives = lister.list();
    ASSERT_TRUE(drives.has_value()) << c.model;
    EXPECT_EQ(drives->front().Model, c.model);
  }
}

TEST(SysfsDriveLister, ListsAtMostThirtyTwoDisks) {
  FakeSysfs sys;
  const fs::path virtio = sys.devicePath({"pci0000:00", "0000:00:02.0=pci", "virtio1=virtio"});
  for (int i = 0; i < 40; ++i) {
    // The tree has no mount table and so no root disk, yet a virtio disk may take number 0, which
    // is why the last of 32 has index 31.
    sys.addDisk(virtio, "vd" + std::to_string(i), 8, "254:" + std::to_string(i));
  }
  SysfsDriveLister lister(sys.layout());
  const auto drives = lister.list();
  ASSERT_TRUE(drives.has_value());
  ASSERT_EQ(drives->size(), 32u);
  EXPECT_EQ(drives->back().Index, 31);
  // Names are ordered by number before the list is cut. In plain text order vd10 would come before
  // vd2, and the 32nd disk would be vd37 instead of vd31.
  EXPECT_EQ(drives->back().DeviceID, sys.layout().devRoot / "vd31");
}

TEST(SysfsDriveLister, NoDiskIsTheAdministratorRightsError) {
  FakeSysfs sys;
  // A device does exist here, but its size is 0, so nothing usable remains and the result is an
  // error instead of an empty list.
  sys.addDisk(sys.devicePath({"virtual"}), "loop0", 0, "7:0");
  SysfsDriveLister lister(sys.layout());
  const auto drives = lister.list();
  ASSERT_FALSE(drives.has_value());
  EXPECT_EQ(drives.error().text(), noAccessibleDriveText);
}

TEST(NaturalNameLess, ComparesDigitRunsAsNumbers) {
  std::vector<std::string> names = {"sdb",      "loop10",  "sda",  "loop2", "nvme1n1",
                                    "nvme0n10", "nvme0n2", "sdaa", "loop02"};
  std::ranges::sort(names, naturalNameLess);
  // loop02 and loop2 have equal numbers, and the sort is not stable, so the comparison itself must
  // put the one with the leading zero first. A name that is the beginning of another, like sda and
  // sdaa, comes before it.
  const std::vector<std::string> expected = {"loop02",  "loop2", "loop10", "nvme0n2", "nvme0n10",
                                             "nvme1n1", "sda",   "sdaa",   "sdb"};
  EXPECT_EQ(names, expected);
}

TEST(EnumerateDrives, ListsALoopDeviceWithItsBackingFileAndExactSize) {
  // 3146240 bytes are 6145 units of 512, an odd count, so a size rounded to 1024 bytes or more
  // would fail the exact comparison below.
  constexpr std::uint64_t size = 3 * 1024 * 1024 + 512;
  test::LoopDevice loop(size);
  ASSERT_FALSE(loop.path().empty()) << "losetup failed (the tests run as root)";
  const auto drives = enumerateDrives();
  ASSERT_TRUE(drives.has_value()) << drives.error().text();
  // The system may have other disks, so the device is searched for by its path and nothing is
  // assumed about its place in the list.
  const auto it = std::ranges::find(*drives, loop.path(), &Drive::DeviceID);
  ASSERT_NE(it, drives->end());
  EXPECT_EQ(it->InterfaceType, "FileBackedVirtual");
  EXPECT_EQ(it->Model, loop.image().filename());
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
