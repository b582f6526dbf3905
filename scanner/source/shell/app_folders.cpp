/*
 * Builds the paths of the temporary folders without touching the disk, and keeps the one browser
 * profile path the process shares.
 */
#include "shell/app_folders.h"

#include <string>

#include "common/app.h"

namespace vantrel {
namespace {
std::filesystem::path& edgeProfileDirStorage() {
  // Built on first use and without a lock of its own, so writing must be over before other threads
  // read.
  static std::filesystem::path dir;
  return dir;
}
}  // namespace

std::filesystem::path runDirFor(const std::filesystem::path& temp,
                                std::chrono::system_clock::time_point now) {
  // One second after the epoch gives "run-1000000000".
  const auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  return temp / std::string(displayName) / ("run-" + std::to_string(nanos));
}

std::filesystem::path edgeProfileDirFor(const std::filesystem::path& temp, long processId) {
  return temp / std::string(displayName) / ("edge-profile-" + std::to_string(processId));
}

const std::filesystem::path& edgeProfileDir() {
  return edgeProfileDirStorage();
}
void setEdgeProfileDir(std::filesystem::path dir) {
  edgeProfileDirStorage() = std::move(dir);
}

}  // namespace vantrel
