/*
 * Updates the shared scan state as the scan reports items, progress and gaps, taking the lock once
 * per call.
 */
#include "scan/scan_state_report.h"

#include <mutex>

#include "scan/scan_warning.h"

namespace vantrel {

void ScanStateReport::itemAdded(const Item& item, std::size_t listLength) {
  const bool verified = item.Status == statusLikelyRecoverable;
  const bool previewable = !item.Preview.empty();
  const bool damaged = item.Status == statusSuspectedDamaged;
  std::unique_lock lock(mu_);
  // Set from the list's length rather than counted up, while the three totals below grow by 0 or 1
  // per item.
  state_.Found = static_cast<std::int64_t>(listLength);
  state_.Verified += verified;
  state_.Previewable += previewable;
  state_.Damaged += damaged;
}

bool ScanStateReport::mayStorePreview() const {
  std::shared_lock lock(mu_);
  return state_.Previewable < maxPreviewsPerScan;
}

void ScanStateReport::progress(std::string phase, std::int64_t percent) {
  std::unique_lock lock(mu_);
  state_.Phase = std::move(phase);
  state_.Progress = percent;
}

void ScanStateReport::gap(ScanGap kind, std::uint64_t count) {
  // Callers may pass zero; the warning then stays untouched.
  if (count == 0) return;
  std::unique_lock lock(mu_);
  state_.Gaps[static_cast<std::size_t>(kind)] += count;
  // Rebuilt from all gaps so far, so earlier kinds stay in the text.
  state_.Warning = warningText(state_.Gaps);
}

}  // namespace vantrel
