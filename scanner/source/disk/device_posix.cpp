#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "disk/device.h"

namespace vantrel {
namespace {

// Unbuffered reads of a block device must start, end and land in memory on this boundary (the
// raw reader's requests start and end on it already).
constexpr std::size_t directAlignment = 4096;

bool aligned(std::uint64_t value) { return value % directAlignment == 0; }

class PosixDevice final : public Device {
 public:
  // `directFd`, when not -1, reads the same block device past the kernel's page cache.
  PosixDevice(int fd, int directFd) : fd_(fd), directFd_(directFd) {}
  ~PosixDevice() override {
    ::close(fd_);
    if (directFd_ >= 0) ::close(directFd_);
  }

  PositionalRead readFromDisk(std::span<std::uint8_t> buffer, std::int64_t offset) override {
    // Cached pages of a block device outlive the card: a pulled card's first block still
    // "reads" from them. Dropping the clean pages of these bytes sends the read to the disk.
    (void)::posix_fadvise(fd_, static_cast<off_t>(offset), static_cast<off_t>(buffer.size()),
                          POSIX_FADV_DONTNEED);
    return readAt(buffer, offset);
  }

  PositionalRead readAt(std::span<std::uint8_t> buffer, std::int64_t offset) override {
    countRead(buffer.size());
    if (directFd_ >= 0 && aligned(static_cast<std::uint64_t>(offset)) && aligned(buffer.size())) {
      return readDirect(buffer, offset);
    }
    return readInto(fd_, buffer, offset);
  }

 private:
  static PositionalRead readInto(int fd, std::span<std::uint8_t> buffer, std::int64_t offset) {
    std::size_t done = 0;
    while (done < buffer.size()) {
      const ssize_t n = ::pread(fd, buffer.data() + done, buffer.size() - done,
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

  // After a failed read the kernel reads a block device in single pages for a while, which
  // makes one bad block slow everything after it; unbuffered reads go to the device as asked.
  PositionalRead readDirect(std::span<std::uint8_t> buffer, std::int64_t offset) const {
    if (aligned(reinterpret_cast<std::uintptr_t>(buffer.data()))) {
      return readInto(directFd_, buffer, offset);
    }
    const std::unique_ptr<std::uint8_t, decltype(&std::free)> bounce(
        static_cast<std::uint8_t*>(std::aligned_alloc(directAlignment, buffer.size())), &std::free);
    if (!bounce) return readInto(fd_, buffer, offset);
    const PositionalRead read = readInto(directFd_, {bounce.get(), buffer.size()}, offset);
    std::memcpy(buffer.data(), bounce.get(), read.count);
    return read;
  }

  int fd_;
  int directFd_;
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
  int directFd = -1;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISBLK(info.st_mode)) {
    directFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECT);  // -1: buffered only
  }
  return std::make_unique<PosixDevice>(fd, directFd);
}

}  // namespace vantrel
