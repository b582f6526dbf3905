#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "disk/device.h"

namespace vantrel {
namespace {

class PosixDevice final : public Device {
 public:
  explicit PosixDevice(int fd) : fd_(fd) {}
  ~PosixDevice() override { ::close(fd_); }

  PositionalRead readFromDisk(std::span<std::uint8_t> buffer, std::int64_t offset) override {
    // Cached pages of a block device outlive the card: a pulled card's first block still
    // "reads" from them. Dropping the clean pages of these bytes sends the read to the disk.
    (void)::posix_fadvise(fd_, static_cast<off_t>(offset), static_cast<off_t>(buffer.size()),
                          POSIX_FADV_DONTNEED);
    return readAt(buffer, offset);
  }

  PositionalRead readAt(std::span<std::uint8_t> buffer, std::int64_t offset) override {
    countRead(buffer.size());
    std::size_t done = 0;
    while (done < buffer.size()) {
      const ssize_t n = ::pread(fd_, buffer.data() + done, buffer.size() - done,
                                static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
      if (n < 0) {
        if (errno == EINTR) continue;
        const int code = errno;
        if (deviceGoneErrno(code)) return {done, Error::deviceGone(std::strerror(code))};
        return {done, Error::message(std::strerror(code))};
      }
      if (n == 0) return {done, Error::endOfFile()};
      done += static_cast<std::size_t>(n);
    }
    return {done, std::nullopt};
  }

 private:
  int fd_;
};

}  // namespace

bool deviceGoneErrno(int code) {
  return code == ENODEV || code == ENXIO || code == ENOMEDIUM;
}

Result<std::unique_ptr<Device>> openDeviceReadOnly(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::string(std::strerror(errno)));
  // The scan reads exactly what it needs, in large pieces of its own choosing. The kernel's
  // read-ahead would add up to a few MiB after every piece (a fifth more bytes over a slow
  // card reader) that nobody asks for; it is only a hint, so a refusal changes nothing.
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
  return std::make_unique<PosixDevice>(fd);
}

}  // namespace vantrel
