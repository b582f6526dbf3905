/*
 * Writes a buffer to a file through plain POSIX calls and reports the first failure as a status;
 * once the file is open, a failed write or close also removes it.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "validate/owner_file.h"

namespace vantrel {

Status writeOwnerOnlyFile(const std::filesystem::path& path, ByteView bytes) {
  // The mode is given at creation, so the file is never readable by others, not even briefly.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(std::string("create thumbnail: ") + std::strerror(errno));
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    // A signal before a byte was written just means another try; a short write is carried on from
    // `written`.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Kept because close and unlink may overwrite errno.
      const int saved = errno;
      ::close(fd);
      ::unlink(path.c_str());
      return fail(std::string("write thumbnail: ") + std::strerror(saved));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    const int saved = errno;
    ::unlink(path.c_str());
    return fail(std::string("close thumbnail: ") + std::strerror(saved));
  }
  return {};
}

}  // namespace vantrel
