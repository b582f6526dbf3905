#pragma once
// The physical disks the user can choose from. A Drive is a plain value: it owns its strings
// and holds no open handle.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json_writer.h"

namespace vantrel {

struct Drive {
  std::int64_t Index = 0;
  std::string Model;
  std::uint64_t Size = 0;
  std::string InterfaceType;
  std::string MediaType;
  std::string DeviceID;  // the path the scan job opens read-only
  bool operator==(const Drive&) const = default;
};

// Device numbers 0 to 31 are probed; a disk never gets a higher number.
inline constexpr int maxDriveCount = 32;
inline constexpr std::string_view noAccessibleDriveText =
    "未检测到可访问的物理磁盘，请确认已授予管理员权限";

// Every accessible disk with a non-zero size, ascending by Index (at most 32), or the error
// noAccessibleDriveText when there is none. Implemented once per platform.
Result<std::vector<Drive>> enumerateDrives();

// The listing step every platform shares: drops disks of size 0, sorts the rest by Index, and
// fails with noAccessibleDriveText when nothing is left.
Result<std::vector<Drive>> listedDrives(std::vector<Drive> probed);

// JSON object with keys equal to the field names, every field always written.
void writeDriveJson(JsonWriter& json, const Drive& drive);

}  // namespace vantrel
