#pragma once
// Folders that only the server's user may enter (thumbnails of deleted files, browser
// profiles).
#include <filesystem>

namespace vantrel {

// Creates `dir` and any missing parents, each with permission bits 0700. Failures are ignored:
// callers go on, and later writes into the folder fail on their own.
void createPrivateDirectories(const std::filesystem::path& dir);

// Removes `dir` with all its content and creates it again as above; failures are ignored.
void recreatePrivateDirectory(const std::filesystem::path& dir);

}  // namespace vantrel
