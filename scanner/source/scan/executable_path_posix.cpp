/*
 * Resolves the /proc/self/exe link to find the running program, passing on the system's message on
 * failure.
 */
#include <system_error>

#include "scan/executable_path.h"

namespace vantrel {

Result<std::filesystem::path> executablePath() {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(ec.message());
  return path;
}

}  // namespace vantrel
