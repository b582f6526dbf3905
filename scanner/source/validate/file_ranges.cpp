/*
 * Serves ranges of a buffer already in memory through RangeReader, copying out the bytes asked
 * for.
 */
#include "validate/file_ranges.h"

namespace vantrel {

RangeReader memoryRanges(ByteView data) {
  return {data.size(), [data](std::uint64_t offset, std::size_t length) -> Result<Bytes> {
            // Testing `offset` first keeps the subtraction from wrapping, as `offset + length`
            // could.
            if (offset > data.size() || length > data.size() - offset) {
              return fail(Error::unexpectedEndOfFile());
            }
            const auto from = data.begin() + static_cast<std::ptrdiff_t>(offset);
            return Bytes(from, from + static_cast<std::ptrdiff_t>(length));
          }};
}

}  // namespace vantrel
