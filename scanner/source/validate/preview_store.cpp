#include "validate/preview_store.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>

#include "common/app.h"
#include "validate/item.h"
#include "validate/owner_file.h"

namespace vantrel {
namespace {

std::atomic<std::int64_t> lastNumber{0};

// Nanoseconds since 1970 name the file. A coarse clock (Windows counts in 100 ns steps or
// worse) can give two thumbnails the same time, and the second would silently replace the
// first; numbers therefore only ever go up within the process.
std::int64_t nextThumbnailNumber() {
  const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  std::int64_t previous = lastNumber.load();
  std::int64_t next = 0;
  do {
    next = std::max(now, previous + 1);
  } while (!lastNumber.compare_exchange_weak(previous, next));
  return next;
}

}  // namespace

std::string savePreview(ByteView thumbnail, const ScanReport& report) {
  // Without a run folder there is nowhere private to put it; never fall back to the
  // working directory.
  if (thumbnail.empty() || runDir().empty() || !report.mayStorePreview()) return "";
  const std::string name = "thumb-" + std::to_string(nextThumbnailNumber()) + ".jpg";
  if (!writeOwnerOnlyFile(runDir() / name, thumbnail)) return "";
  return "/preview/" + name;
}

}  // namespace vantrel
