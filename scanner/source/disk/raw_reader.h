#pragma once
// The aligned raw reader: the only way any part of the scanner reads the disk. Every request
// is widened to a 4096-byte aligned offset and length (raw Windows devices accept nothing
// else), and a short read is reported as "unexpected EOF".
#include <cstdint>
#include <span>

#include "common/error.h"
#include "disk/device.h"

namespace vantrel {

inline constexpr std::int64_t rawAlignment = 4096;

// Fills `buffer` from `offset` of the disk. Returns the count copied. Errors: end-of-file
// (nothing at all lay at the offset), "unexpected EOF" (only part arrived; the part is in the
// buffer), "negative raw disk offset", or the device's own error.
Result<std::size_t> rawReadAt(Device& disk, std::span<std::uint8_t> buffer, std::int64_t offset);

}  // namespace vantrel
