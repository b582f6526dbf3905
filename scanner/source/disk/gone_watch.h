#pragma once
// A layer over the scanned disk that tells a card pulled from its reader from a bad sector.
// A bad sector fails one place and costs the files over it; a disk that went away fails every
// read from then on, and a scan that went on would report the little it had read as complete.
// The watch notices the first answer that says the device is gone, or a failed read of one
// block after which the disk's first block cannot be read either, and from then on answers
// every read at once with that error, so the scan ends within moments as a failure.
#include <memory>
#include <mutex>
#include <optional>

#include "disk/device.h"

namespace vantrel {

class GoneWatch final : public Device {
 public:
  explicit GoneWatch(std::unique_ptr<Device> disk) : disk_(std::move(disk)) {}

  PositionalRead readAt(std::span<std::uint8_t> buffer, std::int64_t offset) override;

  // The error that showed the disk gone, once one did.
  std::optional<Error> gone() const;

 private:
  bool firstBlockReadable();

  std::unique_ptr<Device> disk_;
  mutable std::mutex mu_;
  std::optional<Error> gone_;
};

}  // namespace vantrel
