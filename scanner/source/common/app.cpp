/*
 * Keeps the run folder in one function-local static, empty until set and without a lock.
 */
#include "common/app.h"

namespace vantrel {
namespace {
std::filesystem::path& runDirStorage() {
  static std::filesystem::path dir;
  return dir;
}
}  // namespace

const std::filesystem::path& runDir() { return runDirStorage(); }
void setRunDir(std::filesystem::path dir) { runDirStorage() = std::move(dir); }

}  // namespace vantrel
