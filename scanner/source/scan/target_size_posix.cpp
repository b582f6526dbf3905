#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "scan/scan_cli.h"

namespace vantrel {

Result<std::uint64_t> targetSize(const std::string& target) {
  // Seeking to the end tells the size of files and block devices alike.
  const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::string(std::strerror(errno)));
  const off_t end = ::lseek(fd, 0, SEEK_END);
  const int seekErrno = errno;
  ::close(fd);
  if (end < 0) return fail(std::string(std::strerror(seekErrno)));
  return static_cast<std::uint64_t>(end);
}

}  // namespace vantrel
