#pragma once
// The memory judging may spend on decoding pictures, for every judging thread together: each
// decode takes what its header says it will need before the decoder allocates anything, and
// gives it back when done. A decode that needs more than the whole budget is never started; one
// that needs more than is free waits for the others, in the order the requests came, so the
// total stays within the budget however many threads judge at once.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

namespace vantrel {

class DecodeBudget {
 public:
  explicit DecodeBudget(std::uint64_t totalBytes) : total_(totalBytes) {}
  DecodeBudget(const DecodeBudget&) = delete;
  DecodeBudget& operator=(const DecodeBudget&) = delete;

  // Bytes taken from the budget until destroyed.
  class Reservation {
   public:
    Reservation() = default;
    Reservation(Reservation&& other) noexcept;
    Reservation& operator=(Reservation&& other) noexcept;
    ~Reservation();
    std::uint64_t bytes() const { return bytes_; }

   private:
    friend class DecodeBudget;
    Reservation(DecodeBudget* budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}
    DecodeBudget* budget_ = nullptr;
    std::uint64_t bytes_ = 0;
  };

  // Waits until `bytes` are free and takes them; nothing when they exceed the whole budget.
  // A thread holds one reservation at a time: one waiting for more while holding some could
  // wait for itself.
  std::optional<Reservation> reserve(std::uint64_t bytes);

  std::uint64_t total() const { return total_; }
  std::uint64_t inUse() const;
  // The most ever held at once.
  std::uint64_t peak() const;

 private:
  void release(std::uint64_t bytes);

  const std::uint64_t total_;
  mutable std::mutex mu_;
  std::condition_variable freed_;
  std::uint64_t used_ = 0;
  std::uint64_t peak_ = 0;
  std::uint64_t nextTicket_ = 0;  // requests are served in the order they came
  std::uint64_t serving_ = 0;
};

// The budget every picture decoder of this process reserves from.
DecodeBudget& pictureDecodeBudget();
inline constexpr std::uint64_t pictureDecodeBudgetBytes = 160ull << 20;

}  // namespace vantrel
