// How often the same clusters are read for candidates, whatever the entries claim.
#include "fs/read_budget.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

FoundFile file(std::uint64_t first, std::uint64_t count, std::uint64_t size) {
  return {first, size, {{first, count}}};
}

TEST(ReadBudget, TheSameClustersAreReadAFewTimesThenOnlyWithinTheAllowance) {
  // Each cluster may be read twice, and 1000 bytes are left for files past that. The steps share
  // this budget, so their order matters: 12-17 is refused because 15 and 16 were already read
  // twice, and the first 600-byte file leaves 400, too little for the second.
  ReadBudget budget(2, 1000);
  const struct {
    const char* what;
    FoundFile file;
    bool read;
  } steps[] = {
      {"first read of 10-20", file(10, 10, 5000), true},
      {"overlapping 15-25", file(15, 10, 5000), true},
      {"15-20 read twice: past the counts, larger than the allowance", file(12, 5, 5000), false},
      {"beside them, never read", file(20, 10, 5000), true},
      {"past the counts but small: from the allowance", file(16, 1, 600), true},
      {"the allowance has 400 left", file(16, 1, 600), false},
      {"far away", file(1000, 1, 5000), true},
      {"a file without clusters (resident data)", FoundFile{7, 300, {}}, true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    EXPECT_EQ(budget.take(step.file), step.read);
  }
}

TEST(ReadBudget, AGuardedReaderFailsWithItsNoteInsteadOfReading) {
  // One read per cluster and no allowance: cluster 6 lies within the first file's 5 to 8, so the
  // second reader must fail without calling the wrapped one.
  ReadBudget budget(1, 0);
  int reads = 0;
  const DataReader read = [&] {
    ++reads;
    return Result<Bytes>(Bytes{1, 2});
  };
  EXPECT_TRUE(budget.guard(file(5, 4, 2048), read)());
  const Result<Bytes> again = budget.guard(file(6, 1, 512), read)();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), readBudgetNote);
  EXPECT_EQ(reads, 1);
}

TEST(ReadBudget, HugeSpansNeitherOverflowNorWrap) {
  ReadBudget budget(1, 0);
  // First plus count overflows here. The span must stop at the top: cluster UINT64_MAX - 1 then
  // counts as read, while cluster 0 does not.
  EXPECT_TRUE(budget.take(file(UINT64_MAX - 5, UINT64_MAX, 1)));
  EXPECT_FALSE(budget.take(file(UINT64_MAX - 1, 1, 1)));
  EXPECT_TRUE(budget.take(file(0, 1, 1)));
}

}  // namespace
}  // namespace vantrel
