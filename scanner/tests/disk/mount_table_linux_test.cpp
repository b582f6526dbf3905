/*
 * Feeds literal mountinfo text to the mount-table functions, so the results do not depend on what
 * the machine has mounted. Lines are parsed into mounts, and the path lookup then runs on such a
 * parsed list, where table order matters. The option lookup takes a bare option string.
 */
#include <gtest/gtest.h>

#include "disk/mount_table.h"

namespace vantrel {
namespace {

TEST(MountTable, ReadsTheFieldsAroundTheOptionalOnes) {
  const auto mounts = parseMountInfo(
      "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw,discard\n"
      "36 28 98:0 /mnt1 /mnt/my\\040disk rw,noatime master:1 shared:7 - ext3 /dev/root "
      "rw,errors=continue\n"
      "not a mount line\n"
      "37 28 0:31 /@home /home rw - btrfs /dev/nvme0n1p2\n"
      "38 28 0:32 / /x rw master:1\n");
  // Two of the five lines are dropped without spoiling the rest: the plain text, and the last one,
  // which has no " - " separator.
  ASSERT_EQ(mounts.size(), 3u);
  EXPECT_EQ(mounts[0].majorMinor, "254:0");
  EXPECT_EQ(mounts[0].mountPoint, "/");
  EXPECT_EQ(mounts[0].fsType, "ext4");
  EXPECT_EQ(mounts[0].source, "/dev/vda");
  EXPECT_EQ(mounts[0].superOptions, "rw,discard");
  EXPECT_EQ(mounts[1].mountPoint, "/mnt/my disk");
  EXPECT_EQ(mounts[1].fsType, "ext3");
  EXPECT_EQ(mounts[1].source, "/dev/root");
  EXPECT_EQ(mounts[2].source, "/dev/nvme0n1p2");
  EXPECT_EQ(mounts[2].superOptions, "");
}

TEST(MountTable, FindsTheMountHoldingAPath) {
  const auto mounts = parseMountInfo(
      "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "2 1 8:2 / /home rw - ext4 /dev/sda2 rw\n"
      "3 1 8:3 / /home/u/data rw - ext4 /dev/sda3 rw\n"
      "4 1 8:4 / /home rw - ext4 /dev/sdb1 rw\n");
  // The longest mount point that ends at a path component wins, so /homework stays on /; of two
  // mounts on /home, the later line wins.
  const struct {
    const char* path;
    const char* source;
  } cases[] = {
      {"/", "/dev/sda1"},
      {"/etc/passwd", "/dev/sda1"},
      {"/homework", "/dev/sda1"},
      {"/home", "/dev/sdb1"},
      {"/home/u/x", "/dev/sdb1"},
      {"/home/u/data", "/dev/sda3"},
      {"/home/u/data/a", "/dev/sda3"},
  };
  for (const auto& c : cases) {
    const Mount* mount = mountHolding(mounts, c.path);
    ASSERT_NE(mount, nullptr) << c.path;
    EXPECT_EQ(mount->source, c.source) << c.path;
  }
  EXPECT_EQ(mountHolding({}, "/"), nullptr);
}

TEST(MountTable, ReadsNamedOptions) {
  const std::string options = "rw,lowerdir=/a:/b,upperdir=/c,workdir=/d,index";
  EXPECT_EQ(mountOption(options, "lowerdir"), "/a:/b");
  EXPECT_EQ(mountOption(options, "upperdir"), "/c");
  // A name has to match whole, and one without a value gives nothing.
  EXPECT_EQ(mountOption(options, "dir"), std::nullopt);
  EXPECT_EQ(mountOption(options, "index"), std::nullopt);
}

}  // namespace
}  // namespace vantrel
