/*
 * Filters and orders the disks a platform probe found, and writes one as JSON. Disks of size 0 go
 * before the emptiness test, so a probe that found nothing else fails like one that found no disk.
 */
#include "disk/drive.h"

#include <algorithm>

namespace vantrel {

Result<std::vector<Drive>> listedDrives(std::vector<Drive> probed) {
  std::erase_if(probed, [](const Drive& drive) { return drive.Size == 0; });
  if (probed.empty()) return fail(std::string(noAccessibleDriveText));
  std::ranges::stable_sort(probed, {}, &Drive::Index);
  return probed;
}

void writeDriveJson(JsonWriter& json, const Drive& drive) {
  json.beginObject();
  json.key("Index").integer(drive.Index);
  json.key("Model").string(drive.Model);
  json.key("Size").unsignedInteger(drive.Size);
  json.key("InterfaceType").string(drive.InterfaceType);
  json.key("MediaType").string(drive.MediaType);
  json.key("DeviceID").string(drive.DeviceID);
  json.endObject();
}

}  // namespace vantrel
