#pragma once
// The deep sweep's sequential view of a region of the disk: bytes are read forward in large
// pieces through rawReadAt, held while the sweep (or a file it is judging) still needs them, and
// dropped behind it. Held bytes are bounded by what the caller asks to see ahead at once. A
// thread of its own reads the next piece while the sweep looks at the last one, so the disk
// stays busy while candidates are judged.
//
// A piece the disk fails to read is read again in halves, down to single 4 KiB blocks, so only
// the blocks that really cannot be read are lost; they are held as holes (zeros in the bytes,
// never to be taken for data) with the read error. A disk that went away ends the region.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "common/bytes.h"
#include "disk/device.h"
#include "disk/raw_reader.h"

namespace vantrel {

class SweepStream {
 public:
  // The region [start, end) of the disk; `end` may lie past the disk's end.
  SweepStream(Device& disk, std::int64_t start, std::int64_t end, std::size_t pieceBytes);
  ~SweepStream();
  SweepStream(const SweepStream&) = delete;
  SweepStream& operator=(const SweepStream&) = delete;

  // The held bytes from `from` on, after reading forward until they reach `to` or the region
  // (or the disk) ends. `from` must not lie before the last release.
  ByteView view(std::int64_t from, std::int64_t to);
  // Bytes before `offset` are not asked for again.
  void release(std::int64_t offset);
  // The read error of the first unreadable block in [from, to) that is held, if any.
  std::optional<Error> unreadable(std::int64_t from, std::int64_t to) const;
  // Where the first unreadable block in [from, to) begins, or `to`.
  std::int64_t readableUntil(std::int64_t from, std::int64_t to) const;
  // The first offset still held.
  std::int64_t heldFrom() const { return keep_; }
  // Bytes read so far.
  std::uint64_t bytesRead() const { return static_cast<std::uint64_t>(next_ - start_); }
  std::int64_t end() const { return end_; }

 private:
  using Hole = UnreadablePart;
  // The bytes of one piece at `offset`, with its unreadable blocks; `ended` when the disk ends
  // (or went away) within it.
  struct Piece {
    Bytes bytes;
    bool ended = false;
    std::vector<Hole> holes;
  };
  Piece readPieceAt(std::int64_t offset, std::int64_t end) const;
  static Piece ended(Piece piece);
  void readPiece();
  void readAhead(std::int64_t end);

  Device& disk_;
  const std::size_t pieceBytes_;
  std::int64_t start_;
  std::int64_t end_;
  Bytes buffer_;        // the disk's bytes from base_ to next_
  std::int64_t base_;   // disk offset of buffer_[0]
  std::int64_t next_;   // where the next read starts
  std::int64_t keep_;   // bytes before this are released
  std::deque<Hole> holes_;  // unreadable blocks among the held bytes, in disk order
  // The piece after next_, read by the reader thread (none when it could not be started).
  std::mutex mu_;
  std::condition_variable changed_;
  std::optional<Piece> ready_;
  bool stop_ = false;
  std::thread reader_;
};

}  // namespace vantrel
