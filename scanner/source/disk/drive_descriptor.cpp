/*
 * Interprets the two driver replies without calling the system. A record starts from defaultDrive,
 * and each apply function overwrites its fields only when its reply is long enough, so a short
 * reply leaves the earlier values standing.
 */
#include "disk/drive_descriptor.h"

#include <array>

#include "common/text.h"

namespace vantrel {
namespace {

// The last of these fields ends at byte 32 (28 + 4), so the 36-byte minimum covers all the fixed
// reads.
constexpr std::size_t removableFlagAt = 10;
constexpr std::size_t vendorOffsetAt = 12;
constexpr std::size_t productOffsetAt = 16;
constexpr std::size_t busTypeAt = 28;

// Indexed by the STORAGE_BUS_TYPE value; 5 has no text of its own.
constexpr std::array<std::string_view, 20> busTypeTexts = {
    "Unknown", "SCSI",  "ATAPI", "ATA",  "1394", "Unknown", "Fibre",   "USB",
    "RAID",    "iSCSI", "SAS",   "SATA", "SD",   "MMC",     "Virtual", "FileBackedVirtual",
    "Spaces",  "NVMe",  "SCM",   "UFS"};

}  // namespace

std::string_view busTypeText(std::uint32_t busType) {
  return busType < busTypeTexts.size() ? busTypeTexts[busType] : "Unknown";
}

std::string cStringAt(ByteView bytes, std::uint32_t offset) {
  // The offset comes from the reply itself, so it is checked before subspan; one equal to the size
  // is refused too.
  if (offset == 0 || offset >= bytes.size()) return {};
  const ByteView rest = bytes.subspan(offset);
  std::size_t length = 0;
  while (length < rest.size() && rest[length] != 0) ++length;
  const std::string_view text(reinterpret_cast<const char*>(rest.data()), length);
  return std::string(trimSpace(text));
}

Drive defaultDrive(int number) {
  Drive drive;
  drive.Index = number;
  drive.Model = "PhysicalDrive" + std::to_string(number);
  drive.Size = 0;
  drive.InterfaceType = "Unknown";
  drive.MediaType = "磁盘";
  drive.DeviceID = "\\\\.\\PhysicalDrive" + std::to_string(number);
  return drive;
}

void applyLengthReply(Drive& drive, ByteView written) {
  if (written.size() >= lengthReplyMinSize) drive.Size = le64(written, 0);
}

void applyDeviceDescriptor(Drive& drive, ByteView written) {
  if (written.size() < deviceDescriptorMinSize) return;
  const std::string vendor = cStringAt(written, le32(written, vendorOffsetAt));
  const std::string product = cStringAt(written, le32(written, productOffsetAt));
  // Either part may be empty: "" and "X1" join to " X1" and trim to "X1". When both are empty only
  // the space is left, which trims to nothing and keeps the default Model.
  const std::string joined = vendor + " " + product;
  if (const std::string_view model = trimSpace(joined); !model.empty()) {
    drive.Model = std::string(model);
  }
  drive.InterfaceType = std::string(busTypeText(le32(written, busTypeAt)));
  drive.MediaType = written[removableFlagAt] != 0 ? "Removable Media" : "Fixed Media";
}

}  // namespace vantrel
