#include "fs/sweep_stream.h"

#include <algorithm>

#include "disk/raw_reader.h"

namespace vantrel {

SweepStream::SweepStream(Device& disk, std::int64_t start, std::int64_t end,
                         std::size_t pieceBytes)
    : disk_(disk),
      pieceBytes_(pieceBytes),
      start_(start),
      end_(std::max(start, end)),
      base_(start),
      next_(start),
      keep_(start) {}

void SweepStream::readPiece() {
  // Pieces end on the raw reader's alignment, so no block is read twice.
  const std::int64_t piece = static_cast<std::int64_t>(pieceBytes_) - next_ % rawAlignment;
  const auto length = static_cast<std::size_t>(std::min(piece, end_ - next_));
  const std::size_t held = buffer_.size();
  buffer_.resize(held + length);
  const std::span<std::uint8_t> into(buffer_.data() + held, length);
  const Result<std::size_t> read = rawReadAt(disk_, into, next_);
  if (!read && read.error() == Error::unexpectedEndOfFile()) {
    // The disk ends inside the piece: find where, one aligned block at a time.
    std::size_t got = 0;
    while (got < length) {
      const std::size_t step = std::min<std::size_t>(rawAlignment, length - got);
      if (!rawReadAt(disk_, into.subspan(got, step), next_ + static_cast<std::int64_t>(got))) break;
      got += step;
    }
    buffer_.resize(held + got);
    next_ += static_cast<std::int64_t>(got);
    end_ = next_;
    return;
  }
  if (!read && read.error().isEndOfFile()) {
    buffer_.resize(held);
    end_ = next_;
    return;
  }
  // A piece the device cannot read is swept as zeros, which hold nothing to find; the sweep
  // goes on past a bad area instead of ending the scan.
  if (!read) std::fill(into.begin(), into.end(), std::uint8_t{0});
  next_ += static_cast<std::int64_t>(length);
}

ByteView SweepStream::view(std::int64_t from, std::int64_t to) {
  to = std::min(to, end_);
  while (next_ < to) readPiece();
  from = std::clamp(from, base_, next_);
  return ByteView(buffer_).subspan(static_cast<std::size_t>(from - base_));
}

void SweepStream::release(std::int64_t offset) {
  keep_ = std::clamp(std::max(keep_, offset), base_, next_);
  const auto dropped = static_cast<std::size_t>(keep_ - base_);
  // Compacting only once half the buffer is behind keeps the copying linear in the bytes read.
  if (dropped >= pieceBytes_ && dropped * 2 >= buffer_.size()) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(dropped));
    base_ = keep_;
  }
}

}  // namespace vantrel
