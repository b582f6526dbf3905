#pragma once
// A disk in trouble, over a good one: chosen byte ranges answer an I/O error (bad blocks),
// and from some point on it may go away (every read answers "No such device", or, as a loop
// device over a vanished file does, an I/O error). It counts what reaches it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "disk/device.h"

namespace vantrel::test {

inline constexpr const char* ioErrorText = "Input/output error";
inline constexpr const char* goneText = "No such device";

class TroubledDevice final : public Device {
 public:
  // What reached the disk, kept past the device's life (a scan closes its disk).
  struct Seen {
    std::uint64_t reads = 0;
    std::uint64_t readsAfterGone = 0;
    std::uint64_t fromDisk = 0;  // reads asked past any cached copy
  };
  struct Trouble {
    std::vector<std::pair<std::int64_t, std::int64_t>> bad = {};  // [from, to) that fail
    // [from, to) that fail the first read that touches them, and read right after that.
    std::vector<std::pair<std::int64_t, std::int64_t>> flaky = {};
    std::uint64_t goneAfterBytes = UINT64_MAX;  // delivered before the disk goes away
    bool goneAsIoError = false;                 // gone, but answering I/O errors
    std::shared_ptr<Seen> seen = std::make_shared<Seen>();
  };
  TroubledDevice(std::unique_ptr<Device> inner, Trouble trouble)
      : inner_(std::move(inner)), trouble_(std::move(trouble)) {}

  PositionalRead readAt(std::span<std::uint8_t> buffer, std::int64_t offset) override {
    countRead(buffer.size());
    std::lock_guard lock(mu_);
    ++trouble_.seen->reads;
    if (gone_) {
      ++trouble_.seen->readsAfterGone;
      return {0, trouble_.goneAsIoError ? Error::message(ioErrorText) : Error::deviceGone(goneText)};
    }
    const std::int64_t end = offset + static_cast<std::int64_t>(buffer.size());
    for (const auto& [from, to] : trouble_.bad) {
      if (offset < to && end > from) return {0, Error::message(ioErrorText)};
    }
    for (auto it = trouble_.flaky.begin(); it != trouble_.flaky.end(); ++it) {
      if (offset < it->second && end > it->first) {
        trouble_.flaky.erase(it);
        return {0, Error::message(ioErrorText)};
      }
    }
    PositionalRead read = inner_->readAt(buffer, offset);
    delivered_ += read.count;
    if (delivered_ >= trouble_.goneAfterBytes) gone_ = true;
    return read;
  }

  PositionalRead readFromDisk(std::span<std::uint8_t> buffer, std::int64_t offset) override {
    {
      std::lock_guard lock(mu_);
      ++trouble_.seen->fromDisk;
    }
    return readAt(buffer, offset);
  }

 private:
  std::unique_ptr<Device> inner_;
  Trouble trouble_;
  mutable std::mutex mu_;
  std::uint64_t delivered_ = 0;
  bool gone_ = false;
};

}  // namespace vantrel::test
