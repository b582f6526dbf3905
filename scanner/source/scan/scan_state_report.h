#pragma once
// A scan state and the reader/writer lock that guards it, as one scan reports into it. Writers
// hold the write lock only for their few assignments and readers the read lock only to look;
// nothing here takes a second lock or reads the disk meanwhile.
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "scan/scan_state.h"
#include "validate/scan_report.h"

namespace vantrel {

class ScanStateReport final : public ScanReport {
 public:
  // Reports into `state` guarded by `mu`; both outlive this object.
  ScanStateReport(ScanState& state, std::shared_mutex& mu) : state_(state), mu_(mu) {}

  // Under the write lock: the found count and the three others the item raises.
  void itemAdded(const Item& item, std::size_t listLength) override;
  // Under the read lock.
  bool mayStorePreview() const override;
  // Under the write lock.
  void progress(std::string phase, std::int64_t percent) override;
  // Under the write lock: the gap is counted and the warning written again.
  void gap(ScanGap kind, std::uint64_t count) override;

  // Makes `change` to the record under the write lock, so readers see its fields change
  // together.
  template <typename Change>
  void update(Change&& change) {
    std::unique_lock lock(mu_);
    std::forward<Change>(change)(state_);
  }
  // What `look` gives from the record, under the read lock.
  template <typename Look>
  auto read(Look&& look) const {
    std::shared_lock lock(mu_);
    return std::forward<Look>(look)(std::as_const(state_));
  }
  ScanState snapshot() const {
    return read([](const ScanState& s) { return s; });
  }

 private:
  ScanState& state_;
  std::shared_mutex& mu_;
};

// A scan state of its own, for a scan that reports to nobody else: the headless scanner, a
// test, or one of two scans run side by side.
struct StandaloneScanState {
  ScanState state;
  std::shared_mutex mu;
  ScanStateReport report{state, mu};
};

}  // namespace vantrel
