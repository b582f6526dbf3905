#include "scan/read_log.h"

namespace vantrel {
namespace {

class LoggedDevice final : public Device {
 public:
  LoggedDevice(std::unique_ptr<Device> disk, std::shared_ptr<ReadLog> log)
      : disk_(std::move(disk)), log_(std::move(log)) {}

  PositionalRead readAt(std::span<std::uint8_t> buffer, std::int64_t offset) override {
    countRead(buffer.size());
    {
      std::lock_guard lock(log_->mu);
      ++log_->reads;
      log_->bytes += buffer.size();
      if (log_->keepRanges) log_->ranges.emplace_back(offset, buffer.size());
    }
    return disk_->readAt(buffer, offset);
  }

 private:
  std::unique_ptr<Device> disk_;
  std::shared_ptr<ReadLog> log_;
};

}  // namespace

std::unique_ptr<Device> logReads(std::unique_ptr<Device> disk, std::shared_ptr<ReadLog> log) {
  return std::make_unique<LoggedDevice>(std::move(disk), std::move(log));
}

void writeReadRanges(std::ostream& out, ReadLog& log) {
  std::lock_guard lock(log.mu);
  for (const auto& [offset, length] : log.ranges) out << offset << ' ' << length << '\n';
}

}  // namespace vantrel
