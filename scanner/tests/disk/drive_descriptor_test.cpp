/*
 * Feeds hand-built reply bytes to the functions that fill a Drive and compares the fields they
 * leave. A Drive starts from defaultDrive, whose values stand until applyLengthReply sets the size
 * or applyDeviceDescriptor sets model, bus and media; a reply that is too short changes nothing.
 * The helper descriptor writes the fixed fields and putText places the texts, so the offsets given
 * to both must agree.
 */
#include "disk/drive_descriptor.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vantrel {
namespace {

// A descriptor reply of `size` bytes with the given fields; texts are placed by the caller.
Bytes descriptor(std::size_t size, std::uint8_t removable, std::uint32_t vendorAt,
                 std::uint32_t productAt, std::uint32_t busType) {
  Bytes b(size, 0);
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    // Lowest byte first: the offset 45 becomes the bytes 2D 00 00 00.
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  if (size > 10) b[10] = removable;
  // The last field takes bytes 28 to 31, so a reply under 32 bytes gets none of the three.
  if (size >= 32) {
    put32(12, vendorAt);
    put32(16, productAt);
    put32(28, busType);
  }
  return b;
}

void putText(Bytes& b, std::size_t at, std::string_view text, bool terminate = true) {
  // "Generic " at 36 needs 36 + 8 + 1 = 45 bytes, so a 36-byte reply grows to 45; a test that
  // needs an exact length has to see to it after placing its texts.
  if (b.size() < at + text.size() + (terminate ? 1 : 0)) b.resize(at + text.size() + 1);
  std::memcpy(b.data() + at, text.data(), text.size());
  if (terminate) b[at + text.size()] = 0;
}

// A gap inside the list (5) and values past its end (20, 0xFFFFFFFF) both give Unknown.
TEST(BusTypeText, FollowsTheStorageBusNumbering) {
  const struct {
    std::uint32_t value;
    std::string_view text;
  } cases[] = {{0, "Unknown"},
               {1, "SCSI"},
               {2, "ATAPI"},
               {3, "ATA"},
               {4, "1394"},
               {5, "Unknown"},
               {6, "Fibre"},
               {7, "USB"},
               {8, "RAID"},
               {9, "iSCSI"},
               {10, "SAS"},
               {11, "SATA"},
               {12, "SD"},
               {13, "MMC"},
               {14, "Virtual"},
               {15, "FileBackedVirtual"},
               {16, "Spaces"},
               {17, "NVMe"},
               {18, "SCM"},
               {19, "UFS"},
               {20, "Unknown"},
               {21, "Unknown"},
               {0xFFFFFFFF, "Unknown"}};
  for (const auto& c : cases) EXPECT_EQ(busTypeText(c.value), c.text) << c.value;
}

TEST(CStringAt, TakesTheTrimmedTextUpToNulOrEnd) {
  Bytes b(8, 0);
  // The texts lie back to back: this one takes 12 bytes and a NUL, 8 + 13 = 21, where the next
  // begins. Reading past its NUL would bring in the following text.
  putText(b, 8, "  Kingston \t");
  putText(b, 21, "DataTraveler");
  putText(b, 34,
          "\xE3\x80\x80"
          "Card"
          "\xC2\xA0");  // U+3000 and U+00A0 around the text
  putText(b, 44, "NoNulAtEnd", false);
  const struct {
    std::uint32_t offset;
    std::string_view text;
  } cases[] = {
      {0, ""},                                           // offset 0: the device supplies no text
      {8, "Kingston"},                                   // white space trimmed at both ends
      {21, "DataTraveler"},                              // stops at the NUL
      {34, "Card"},                                      // Unicode white space trimmed too
      {44, "NoNulAtEnd"},                                // runs to the end of the bytes
      {static_cast<std::uint32_t>(b.size()), ""},        // offset equal to the length
      {static_cast<std::uint32_t>(b.size() + 100), ""},  // beyond the bytes
      {1, ""},                                           // starts at a NUL
  };
  for (const auto& c : cases) EXPECT_EQ(cStringAt(b, c.offset), c.text) << c.offset;
}

TEST(DefaultDrive, NamesTheDeviceByNumber) {
  const Drive d = defaultDrive(5);
  EXPECT_EQ(d.Index, 5);
  EXPECT_EQ(d.Model, "PhysicalDrive5");
  EXPECT_EQ(d.Size, 0u);
  EXPECT_EQ(d.InterfaceType, "Unknown");
  EXPECT_EQ(d.MediaType, "磁盘");
  EXPECT_EQ(d.DeviceID, R"(\\.\PhysicalDrive5)");
}

TEST(ApplyLengthReply, UsesEightOrMoreBytes) {
  Drive d = defaultDrive(1);
  applyLengthReply(d, Bytes{0x00, 0x00, 0x10, 0xD1, 0x03, 0x00, 0x00});  // 7 bytes: ignored
  EXPECT_EQ(d.Size, 0u);
  // The lowest byte comes first, so D1 and 03 are the top digits of 0x03D1100000, a size that does
  // not fit in 32 bits.
  applyLengthReply(d, Bytes{0x00, 0x00, 0x10, 0xD1, 0x03, 0x00, 0x00, 0x00});
  EXPECT_EQ(d.Size, 0x03D1100000u);
  applyLengthReply(d, Bytes{0x00, 0x02, 0, 0, 0, 0, 0, 0, 0xFF});  // extra bytes ignored
  EXPECT_EQ(d.Size, 512u);
}

TEST(ApplyDeviceDescriptor, DecodesModelBusAndMedia) {
  struct Case {
    const char* what;
    Bytes reply;
    std::string model, interfaceType, mediaType;
  };
  std::vector<Case> cases;
  {
    // Each text is trimmed before the two are joined with one space, so the blanks around the join
    // do not add up.
    Bytes b = descriptor(36, 1, 36, 45, 7);
    putText(b, 36, "Generic ");
    putText(b, 45, " Flash Disk  ");
    cases.push_back({"USB stick", b, "Generic Flash Disk", "USB", "Removable Media"});
  }
  {
    Bytes b = descriptor(64, 0, 0, 40, 17);
    putText(b, 40, "Samsung SSD 980");
    cases.push_back({"blank vendor", b, "Samsung SSD 980", "NVMe", "Fixed Media"});
  }
  {
    // Both texts trim to nothing, so the default model stays, while bus and media still come from
    // the reply.
    Bytes b = descriptor(64, 0, 40, 50, 11);
    putText(b, 40, "   ");
    putText(b, 50, " ");
    cases.push_back({"only spaces", b, "PhysicalDrive3", "SATA", "Fixed Media"});
  }
  {
    Bytes b = descriptor(48, 0, 40, 200, 5);
    putText(b, 40, "Vendor");
    b.resize(48);
    cases.push_back({"product offset beyond reply", b, "Vendor", "Unknown", "Fixed Media"});
  }
  {
    // The removable flag is 2 here: it need not be 1 to count as removable.
    Bytes b = descriptor(48, 2, 48, 0, 20);
    cases.push_back(
        {"vendor offset equal to length", b, "PhysicalDrive3", "Unknown", "Removable Media"});
  }
  {
    Bytes b = descriptor(36, 1, 0, 0, 7);
    cases.push_back({"exactly 36 bytes", b, "PhysicalDrive3", "USB", "Removable Media"});
  }
  {
    // Flag and bus type lie within the 35 bytes, yet neither is applied: 36 bytes is the least
    // accepted.
    Bytes b = descriptor(36, 1, 0, 0, 7);
    b.resize(35);
    cases.push_back({"35 bytes are ignored", b, "PhysicalDrive3", "Unknown", "磁盘"});
  }
  for (const Case& c : cases) {
    Drive d = defaultDrive(3);
    applyDeviceDescriptor(d, c.reply);
    EXPECT_EQ(d.Model, c.model) << c.what;
    EXPECT_EQ(d.InterfaceType, c.interfaceType) << c.what;
    EXPECT_EQ(d.MediaType, c.mediaType) << c.what;
    EXPECT_EQ(d.Index, 3) << c.what;
  }
}

}  // namespace
}  // namespace vantrel
