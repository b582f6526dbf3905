#pragma once
// The aligned raw reader: the only way any part of the scanner reads the disk. Every request
// is widened to a 4096-byte aligned offset and length (raw Windows devices accept nothing
// else), and a short read is reported as "unexpected EOF".
#include <cstdint>
#include <span>

#include "common/bytes.h"
#include "common/error.h"
#include "disk/device.h"

namespace vantrel {

inline constexpr std::int64_t rawAlignment = 4096;

// Fills `buffer` from `offset` of the disk. Returns the count copied. Errors: end-of-file
// (nothing at all lay at the offset), "unexpected EOF" (only part arrived; the part is in the
// buffer), "negative raw disk offset", or the device's own error.
Result<std::size_t> rawReadAt(Device& disk, std::span<std::uint8_t> buffer, std::int64_t offset);

// Appends `length` bytes from `offset` of the disk to `out`, through rawReadAt in pieces of
// at most 16 MiB. `out` grows only as pieces arrive, so a recorded length the disk cannot
// deliver costs no more than what was read. Errors as rawReadAt's, for the failing piece.
Status rawReadAppend(Device& disk, std::int64_t offset, std::uint64_t length, Bytes& out);

}  // namespace vantrel
