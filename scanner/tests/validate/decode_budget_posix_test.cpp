// Eight threads judging large pictures at once, as the candidate workers of a machine with
// eight cores would: the decoders together stay within the shared decode budget, where each on
// its own would hold its whole raster at the same time.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "image_fixtures.h"
#include "peak_memory.h"
#include "validate/decode_budget.h"
#include "validate/item.h"
#include "validate/structure_checks.h"

namespace vantrel {
namespace {

TEST(DecodeBudget, JudgingThreadsTogetherStayWithinIt) {
  // 3000x3000: a 36 MB raster each, reserved with room for its growth (72 MB): two at a time.
  const Bytes png = test::makePNG(3000, 3000);
  constexpr int kThreads = 8;
  const std::int64_t extra = test::extraPeakBytes([&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        const Verdict v = validateRecoveredData(".png", png);
        if (v.status != statusLikelyRecoverable) _exit(3);
      });
    }
    for (std::thread& t : threads) t.join();
  });
  ASSERT_GE(extra, 0) << "a picture was not judged recoverable";
  // The budget, and the pictures' own data and thumbnails beside it; eight rasters at once
  // would be 288 MB and more.
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer keeps freed memory in quarantine: resident size says nothing here.
#else
  EXPECT_LT(extra, static_cast<std::int64_t>(pictureDecodeBudgetBytes + (32 << 20)));
#endif
}

}  // namespace
}  // namespace vantrel
