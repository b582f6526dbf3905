/*
 * Shares a fixed number of bytes among threads under one mutex. reserve() blocks until the
 * caller's ticket is served and the bytes are free; the Reservation it returns gives them back
 * through release() when destroyed or overwritten.
 */
#include "validate/decode_budget.h"

#include <utility>

namespace vantrel {

// Emptying the source ensures the bytes are released once.
DecodeBudget::Reservation::Reservation(Reservation&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

DecodeBudget::Reservation& DecodeBudget::Reservation::operator=(Reservation&& other) noexcept {
  if (this != &other) {
    if (budget_ != nullptr) budget_->release(bytes_);
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

DecodeBudget::Reservation::~Reservation() {
  if (budget_ != nullptr) budget_->release(bytes_);
}

std::optional<DecodeBudget::Reservation> DecodeBudget::reserve(std::uint64_t bytes) {
  // Checked before a ticket is drawn: a request that can never fit would block every later ticket.
  if (bytes > total_) return std::nullopt;
  std::unique_lock lock(mu_);
  const std::uint64_t ticket = nextTicket_++;
  // With 100 of 160 used, a request for 80 waits, and so does a later one for 10.
  freed_.wait(lock, [&] { return serving_ == ticket && total_ - used_ >= bytes; });
  ++serving_;
  used_ += bytes;
  if (used_ > peak_) peak_ = used_;
  lock.unlock();
  // The next request in line may fit in what is left.
  freed_.notify_all();
  return Reservation(this, bytes);
}

void DecodeBudget::release(std::uint64_t bytes) {
  {
    std::lock_guard lock(mu_);
    used_ -= bytes;
  }
  freed_.notify_all();
}

std::uint64_t DecodeBudget::inUse() const {
  std::lock_guard lock(mu_);
  return used_;
}

std::uint64_t DecodeBudget::peak() const {
  std::lock_guard lock(mu_);
  return peak_;
}

DecodeBudget& pictureDecodeBudget() {
  static DecodeBudget budget(pictureDecodeBudgetBytes);
  return budget;
}

}  // namespace vantrel
