#pragma once
// Byte positions on the disk worked out from on-disk numbers (cluster numbers, sector counts)
// without overflow. A position beyond the signed 64-bit range lies past the end of any disk,
// so it is reported as end-of-file: the answer the device itself gives past its end.
#include <cstdint>
#include <limits>

#include "common/error.h"

namespace vantrel {

// start + index * unit.
inline Result<std::int64_t> diskOffset(std::int64_t start, std::uint64_t index,
                                       std::uint64_t unit) {
  std::uint64_t product = 0;
  std::int64_t sum = 0;
  if (__builtin_mul_overflow(index, unit, &product) ||
      product > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
      __builtin_add_overflow(start, static_cast<std::int64_t>(product), &sum)) {
    return fail(Error::endOfFile());
  }
  return sum;
}

}  // namespace vantrel
