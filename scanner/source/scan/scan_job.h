#pragma once
// The background job that runs one scan, from the session request to the published result.
#include <string>

#include "disk/drive.h"

namespace vantrel {

// Runs a whole scan of `drive` and writes every outcome into the scan state. The start route
// has already reset the state to "running"; the caller runs this on a task of its own.
void scanDrive(Drive drive);
// The same with the deep sweep of the whole volume after the normal scan.
void scanDriveDeep(Drive drive);

// Marks the scan as failed with `message`.
void finishErr(const std::string& message);

}  // namespace vantrel
