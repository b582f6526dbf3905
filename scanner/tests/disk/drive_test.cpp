/*
 * Checks how probed drives become the final list and how a drive is written as JSON. The list
 * tests build default drives that differ in index and size, the two values that decide order and
 * removal.
 */
#include "disk/drive.h"

#include <gtest/gtest.h>

#include "disk/drive_descriptor.h"

namespace vantrel {
namespace {

Drive sized(int index, std::uint64_t size) {
  Drive d = defaultDrive(index);
  d.Size = size;
  return d;
}

TEST(ListedDrives, DropsEmptyDisksAndSortsByIndex) {
  // Index 3 has size 0 and is dropped; 5, 0 and 2 come out as 0, 2, 5.
  const auto listed = listedDrives({sized(5, 1), sized(0, 2), sized(3, 0), sized(2, 3)});
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0].Index, 0);
  EXPECT_EQ((*listed)[1].Index, 2);
  EXPECT_EQ((*listed)[2].Index, 5);
}

TEST(ListedDrives, NothingLeftIsTheAdministratorRightsError) {
  // No drives and only empty drives must end in the same error.
  for (auto probed : {std::vector<Drive>{}, std::vector<Drive>{sized(0, 0), sized(1, 0)}}) {
    const auto listed = listedDrives(probed);
    ASSERT_FALSE(listed.has_value());
    EXPECT_EQ(listed.error().text(), "未检测到可访问的物理磁盘，请确认已授予管理员权限");
  }
}

TEST(WriteDriveJson, WritesEveryFieldUnderItsOwnName) {
  // The size needs more than 32 bits, so a narrowed number would show.
  Drive d = sized(2, 8053063680);
  d.Model = "SanDisk <Ultra> & Co";
  d.InterfaceType = "USB";
  d.MediaType = "Removable Media";
  JsonWriter json;
  writeDriveJson(json, d);
  EXPECT_EQ(
      json.text(),
      R"({"Index":2,"Model":"SanDisk \u003cUltra\u003e \u0026 Co","Size":8053063680,)"
      R"("InterfaceType":"USB","MediaType":"Removable Media","DeviceID":"\\\\.\\PhysicalDrive2"})");
  JsonWriter empty;
  writeDriveJson(empty, Drive{});
  EXPECT_EQ(empty.text(),
            R"({"Index":0,"Model":"","Size":0,"InterfaceType":"","MediaType":"","DeviceID":""})");
}

}  // namespace
}  // namespace vantrel
