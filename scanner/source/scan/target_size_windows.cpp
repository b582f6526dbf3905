#include <system_error>

#include "scan/scan_cli.h"

namespace vantrel {

// Image files only: the physical disks are found through the drive listing, which knows their
// length.
Result<std::uint64_t> targetSize(const std::string& target) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(
      std::filesystem::path(std::u8string(target.begin(), target.end())), ec);
  if (ec) return fail(ec.message());
  return static_cast<std::uint64_t>(size);
}

}  // namespace vantrel
