/*
 * Wraps a disk so that its reads are tallied in a ReadLog and then passed on, with the result
 * returned unchanged. Both overridden reads go through one template, which differs only in the
 * disk call it is given. The wrapper owns the disk but shares the log, so the totals can outlive
 * the device.
 */
#include "scan/read_log.h"

namespace vantrel {
namespace {

class LoggedDevice final : public Device {
 public:
  LoggedDevice(std::unique_ptr<Device> disk, std::shared_ptr<ReadLog> log)
      : disk_(std::move(disk)), log_(std::move(log)) {}

  PositionalRead readFromDisk(std::span<std::uint8_t> buffer, std::int64_t offset) override {
    return logged(buffer, offset, [&] { return disk_->readFromDisk(buffer, offset); });
  }

  PositionalRead readAt(std::span<std::uint8_t> buffer, std::int64_t offset) override {
    return logged(buffer, offset, [&] { return disk_->readAt(buffer, offset); });
  }

 private:
  template <typename Read>
  PositionalRead logged(std::span<std::uint8_t> buffer, std::int64_t offset, Read readDisk) {
    countRead(buffer.size());
    {
      std::lock_guard lock(log_->mu);
      ++log_->reads;
      log_->bytes += buffer.size();
      if (log_->keepRanges) log_->ranges.emplace_back(offset, buffer.size());
    }
    // Runs with the lock released, so a slow disk read does not hold up other threads' counting; a
    // read that fails stays counted.
    PositionalRead read = readDisk();
    // A block that fails when read alone is unreadable; a larger failed read is read again in
    // parts down to the blocks that fail alone (readAroundFailure), which are counted here.
    if (read.error && !read.error->isEndOfFile() && !read.error->isDeviceGone() &&
        buffer.size() <= unreadableBlockBytes) {
      std::lock_guard lock(log_->mu);
      // Offset 8192 gives block 2, and the set keeps a block that fails repeatedly as one entry.
      log_->unreadableBlocks.insert(offset / static_cast<std::int64_t>(unreadableBlockBytes));
    }
    return read;
  }

  std::unique_ptr<Device> disk_;
  std::shared_ptr<ReadLog> log_;
};

}  // namespace

std::unique_ptr<Device> logReads(std::unique_ptr<Device> disk, std::shared_ptr<ReadLog> log) {
  return std::make_unique<LoggedDevice>(std::move(disk), std::move(log));
}

void writeReadRanges(std::ostream& out, ReadLog& log) {
  // Held for the whole output, so reads that want to log wait until it is written.
  std::lock_guard lock(log.mu);
  for (const auto& [offset, length] : log.ranges) out << offset << ' ' << length << '\n';
}

}  // namespace vantrel
