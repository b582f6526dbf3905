#pragma once
// The one seam between the scanner and a disk: a read-only device that reads at a byte
// offset. Implementations: the platform device (device_posix.cpp, device_windows.cpp) and an
// in-memory device for crafted test images. Nothing above this interface knows the platform.
// Code outside disk/ never calls readAt directly: every read goes through rawReadAt.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/bytes.h"
#include "common/error.h"

namespace vantrel {

// Outcome of one positional read: the bytes delivered and, when the buffer is not full, why:
// Error::endOfFile() when the device ended, any other error otherwise.
struct PositionalRead {
  std::size_t count = 0;
  std::optional<Error> error;
};

class Device {
 public:
  virtual ~Device() = default;
  // Reads into `buffer` at `offset`, continuing until the buffer is full, the device ends or
  // an error occurs.
  virtual PositionalRead readAt(std::span<std::uint8_t> buffer, std::int64_t offset) = 0;
  // As readAt, but answered by the disk itself, never from a copy the system kept of bytes read
  // before (a block device's page cache): for asking whether the disk still answers at all.
  virtual PositionalRead readFromDisk(std::span<std::uint8_t> buffer, std::int64_t offset) {
    return readAt(buffer, offset);
  }

  // The blocks of `blockBytes` within [from, to) known to fail when read alone, in disk order,
  // each with the error it gave. A scan meets a bad block more than once (a file's data, then
  // the deep sweep over the same clusters); a known one is not asked again. None by default.
  virtual std::vector<std::pair<std::int64_t, Error>> knownBadBlocks(std::int64_t from,
                                                                     std::int64_t to,
                                                                     std::int64_t blockBytes) const {
    (void)from, (void)to, (void)blockBytes;
    return {};
  }

  // Counters of the reads issued to the device, for benchmarks and tests.
  std::uint64_t readCount() const { return reads_.load(); }
  std::uint64_t bytesRead() const { return bytes_.load(); }

 protected:
  void countRead(std::size_t bytes) {
    reads_.fetch_add(1, std::memory_order_relaxed);
    bytes_.fetch_add(bytes, std::memory_order_relaxed);
  }

 private:
  std::atomic<std::uint64_t> reads_{0};
  std::atomic<std::uint64_t> bytes_{0};
};

// Whether a read error code of the platform means the device went away (removed, unplugged,
// no medium) rather than that one place on it could not be read.
bool deviceGoneErrno(int code);                   // POSIX
bool deviceGoneWindowsError(unsigned long code);  // Windows

// Opens a disk or image file for reading only. The error text is the system's reason.
Result<std::unique_ptr<Device>> openDeviceReadOnly(const std::string& path);

// A device over bytes held in memory (crafted images in tests, fuzzing).
class MemoryDevice final : public Device {
 public:
  explicit MemoryDevice(Bytes data) : data_(std::move(data)) {}
  PositionalRead readAt(std::span<std::uint8_t> buffer, std::int64_t offset) override;
  const Bytes& data() const { return data_; }

 private:
  Bytes data_;
};

}  // namespace vantrel
