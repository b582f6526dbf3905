#pragma once
// The aligned raw reader: the only way any part of the scanner reads the disk. Every request
// is widened to a 4096-byte aligned offset and length (raw Windows devices accept nothing
// else), and a short read is reported as "unexpected EOF".
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/bytes.h"
#include "common/error.h"
#include "disk/device.h"

namespace vantrel {

inline constexpr std::int64_t rawAlignment = 4096;

// Fills `buffer` from `offset` of the disk. Returns the count copied. Errors: end-of-file
// (nothing at all lay at the offset), "unexpected EOF" (only part arrived; the part is in the
// buffer), "negative raw disk offset", or the device's own error.
Result<std::size_t> rawReadAt(Device& disk, std::span<std::uint8_t> buffer, std::int64_t offset);

// A read that delivered everything, or nothing because the disk ended there.
inline bool completeOrEmpty(const Result<std::size_t>& read) {
  return read || read.error().isEndOfFile();
}

// Whether a rawReadAt error may be the disk failing to read some place on it: neither its end
// (nor a short delivery at it) nor the disk gone.
bool isReadFailure(const Error& error);

// Bytes [from, to) of a span that could not be read, with the error the disk gave.
struct UnreadablePart {
  std::int64_t from = 0, to = 0;
  Error error;
};

// For a span whose read at `offset` failed with `failure`: reads it once more (a read that then
// succeeds is data, and nothing is lost), and when that fails too, again in halves meeting on
// the disk's 4 KiB blocks, down to single blocks, so only the blocks that fail when read alone
// are lost. Those are zeroed in `into` and appended to `lost` in disk order; every other byte
// of `into` is read. A span within one block failed alone already and is not read again; a
// part that fails other than with a read failure (the disk ends in it), or lies at a negative
// offset, is lost whole. An isolated bad block costs one or two reads per halving: 14 to 20 in
// a 4 MiB span. A span over blocks the disk already failed alone (Device::knownBadBlocks) is
// read around them instead, each run between them in one read: met again, a bad block costs
// no failed read. False, at once, when the disk went away (the failure or any read since says
// so): the bytes are then no one's to use.
bool readAroundFailure(Device& disk, std::span<std::uint8_t> into, std::int64_t offset,
                       const Error& failure, std::vector<UnreadablePart>& lost);

// Before reading a span of more than one block: when it holds blocks the disk already failed
// alone, it is read around them as readAroundFailure does, with no failed read, and the answer
// is whether the disk is still there. Nothing, and nothing read, when it holds none.
std::optional<bool> readAroundKnownBadBlocks(Device& disk, std::span<std::uint8_t> into,
                                             std::int64_t offset,
                                             std::vector<UnreadablePart>& lost);

// After a read the scan needed failed with `failure`: the span read again as readAroundFailure
// does (into `into`, which the caller gives up), so that the layers over the disk see which
// blocks fail alone (the read log counts them as unreadable). Nothing is read again for any
// other error.
void locateBadBlocks(Device& disk, std::span<std::uint8_t> into, std::int64_t offset,
                     const Error& failure);

// After a read at `offset` failed with `failure`: the read made once more, and when it fails
// again, locateBadBlocks. The answer is the second read's.
Result<std::size_t> readOnceMoreOrLocateBadBlocks(Device& disk, std::span<std::uint8_t> buffer,
                                                  std::int64_t offset, const Error& failure);

// rawReadAt, a failed read made once more and, failing again, followed by locateBadBlocks. The
// answer is the last read's; after a failure `buffer` holds what the reads around it delivered.
// A span over known bad blocks is read around them at once, failing with the first one's error.
Result<std::size_t> rawReadLocatingBadBlocks(Device& disk, std::span<std::uint8_t> buffer,
                                             std::int64_t offset);

// Appends `length` bytes from `offset` of the disk to `out`, through rawReadLocatingBadBlocks
// in pieces of at most 16 MiB (a file's data: its unreadable blocks are told apart). `out`
// grows only as pieces arrive, so a recorded length the disk cannot deliver costs no more than
// what was read. Errors as rawReadAt's, for the failing piece.
Status rawReadAppend(Device& disk, std::int64_t offset, std::uint64_t length, Bytes& out);

}  // namespace vantrel
