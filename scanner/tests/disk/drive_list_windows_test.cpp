// The Windows drive lister around the shared decoding: the two device control requests it
// sends, how their outcomes are read, and the lazily bound DeviceIoControl entry. The storage
// queries themselves only answer on a real Windows disk (Wine fails them), so they are driven
// here through a stand-in for the request.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <vector>

#include "common/windows_text.h"
#include "disk/drive_windows.h"

namespace vantrel {
namespace {

TEST(DeviceControlOutcome, NeverReportsAFailureAsSuccess) {
  struct Case {
    bool succeeded;
    std::uint32_t returned;
    std::uint32_t lastError;
    std::optional<std::uint32_t> bytes;
    std::string error;
  };
  const std::vector<Case> cases = {
      {true, 8, 0, 8, ""},
      {true, 0, 0, 0, ""},
      {false, 0, ERROR_NOT_SUPPORTED, std::nullopt, windowsErrorText(ERROR_NOT_SUPPORTED)},
      {false, 12, ERROR_ACCESS_DENIED, std::nullopt, windowsErrorText(ERROR_ACCESS_DENIED)},
      {false, 0, 0, std::nullopt, "invalid argument"},
  };
  for (const Case& c : cases) {
    const auto outcome = deviceControlOutcome(c.succeeded, c.returned, c.lastError);
    if (c.bytes) {
      ASSERT_TRUE(outcome) << c.lastError;
      EXPECT_EQ(*outcome, *c.bytes);
    } else {
      ASSERT_FALSE(outcome) << c.lastError;
      EXPECT_EQ(outcome.error().text(), c.error);
    }
  }
}

TEST(DeviceIoControl, ResolvesTheSystemEntryAndReportsTheCallsError) {
  ASSERT_TRUE(procDeviceIoControl.resolve());
  Bytes out(8, 0);
  const auto outcome = deviceIoControl(INVALID_HANDLE_VALUE, ioctlDiskGetLengthInfo, {}, out);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().text(), windowsErrorText(ERROR_INVALID_HANDLE));
}

TEST(LazySystemProc, AnEntryThatDoesNotExistFailsOnEveryCall) {
  LazySystemProc missing{L"kernel32.dll", "NoSuchVantrelEntry"};
  for (int call = 0; call < 2; ++call) {
    const auto proc = missing.resolve();
    ASSERT_FALSE(proc);
    EXPECT_FALSE(proc.error().text().empty());
  }
  LazySystemProc missingLibrary{L"no-such-vantrel-library.dll", "DeviceIoControl"};
  EXPECT_FALSE(missingLibrary.resolve());
}

// What one request of the lister looked like, and how the stand-in answers it.
struct Request {
  std::uint32_t code;
  Bytes input;
  std::size_t outputSize;
  bool outputZeroed;
};
struct Answer {
  Bytes bytes;           // written at the start of the output
  std::uint32_t claims;  // the byte count reported
  bool fails = false;
};

Bytes lengthBytes(std::uint64_t size) {
  Bytes b(8);
  for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(size >> (8 * i));
  return b;
}

// A descriptor of `size` bytes: removable flag, vendor and product at 40 and 60, bus type.
Bytes descriptorBytes(bool removable, std::uint32_t bus, std::size_t size = 80) {
  Bytes b(size, 0);
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  b[10] = removable ? 1 : 0;
  put32(12, 40);
  put32(16, 60);
  put32(28, bus);
  const std::string vendor = "Generic ", product = "  Card Reader  ";
  std::copy(vendor.begin(), vendor.end(), b.begin() + 40);
  std::copy(product.begin(), product.end(), b.begin() + 60);
  return b;
}

struct Recorder {
  Answer length;
  Answer descriptor;
  std::vector<Request> requests = {};

  DeviceControl control() {
    return [this](std::uint32_t code, ByteView input,
                  std::span<std::uint8_t> output) -> Result<std::uint32_t> {
      requests.push_back(
          {code, Bytes(input.begin(), input.end()), output.size(),
           std::all_of(output.begin(), output.end(), [](auto b) { return b == 0; })});
      const Answer& a = code == ioctlDiskGetLengthInfo ? length : descriptor;
      if (a.fails) return fail("not supported");
      std::copy_n(a.bytes.begin(), std::min(a.bytes.size(), output.size()), output.begin());
      return a.claims;
    };
  }
};

TEST(DescribeOpenedDrive, SendsTheLengthAndDescriptorRequests) {
  Recorder r{{lengthBytes(31'914'983'424), 8}, {descriptorBytes(true, 7), 80}};
  const Drive drive = describeOpenedDrive(3, r.control());
  ASSERT_EQ(r.requests.size(), 2u);
  EXPECT_EQ(r.requests[0].code, 0x0007405Cu);
  EXPECT_TRUE(r.requests[0].input.empty());
  EXPECT_EQ(r.requests[0].outputSize, 8u);
  EXPECT_TRUE(r.requests[0].outputZeroed);
  EXPECT_EQ(r.requests[1].code, 0x002D1400u);
  EXPECT_EQ(r.requests[1].input, Bytes(12, 0));
  EXPECT_EQ(r.requests[1].outputSize, 4096u);
  EXPECT_TRUE(r.requests[1].outputZeroed);

  EXPECT_EQ(drive, (Drive{3, "Generic Card Reader", 31'914'983'424, "USB", "Removable Media",
                          "\\\\.\\PhysicalDrive3"}));
}

TEST(DescribeOpenedDrive, ShortOrFailedRepliesKeepTheDefaults) {
  struct Case {
    const char* what;
    Answer length;
    Answer descriptor;
    Drive expected;
  };
  const Drive defaults{5, "PhysicalDrive5", 0, "Unknown", "磁盘", "\\\\.\\PhysicalDrive5"};
  Drive sized = defaults;
  sized.Size = 1 << 20;
  Drive described = sized;
  described.Model = "Generic Card Reader";
  described.InterfaceType = "SD";
  described.MediaType = "Fixed Media";
  const std::vector<Case> cases = {
      {"both fail", {{}, 0, true}, {{}, 0, true}, defaults},
      {"length of 7 bytes", {lengthBytes(1 << 20), 7}, {{}, 0, true}, defaults},
      {"descriptor fails", {lengthBytes(1 << 20), 8}, {{}, 0, true}, sized},
      {"descriptor of 35 bytes",
       {lengthBytes(1 << 20), 8},
       {descriptorBytes(false, 12), 35},
       sized},
      // 36 bytes are used; the texts beyond them are then out of reach.
      {"descriptor of 36 bytes",
       {lengthBytes(1 << 20), 8},
       {descriptorBytes(false, 12), 36},
       [&] {
         Drive d = sized;
         d.InterfaceType = "SD";
         d.MediaType = "Fixed Media";
         return d;
       }()},
      {"whole descriptor", {lengthBytes(1 << 20), 8}, {descriptorBytes(false, 12), 80}, described},
      // A driver claiming more than the buffer holds must not make the lister read past it.
      {"claims beyond the buffer",
       {lengthBytes(1 << 20), 4000},
       {descriptorBytes(false, 12), 9000},
       described},
  };
  for (const Case& c : cases) {
    Recorder r{c.length, c.descriptor};
    EXPECT_EQ(describeOpenedDrive(5, r.control()), c.expected) << c.what;
  }
}

TEST(QueryPhysicalDrive, ADeviceThatCannotBeOpenedGivesTheOpenError) {
  // No machine this runs on has 32 disks; 31 is the last number the lister probes.
  const auto drive = queryPhysicalDrive(31);
  ASSERT_FALSE(drive);
  EXPECT_FALSE(drive.error().text().empty());
}

}  // namespace
}  // namespace vantrel
