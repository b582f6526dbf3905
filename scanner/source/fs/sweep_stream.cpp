#include "fs/sweep_stream.h"

#include <algorithm>
#include <system_error>

namespace vantrel {

SweepStream::SweepStream(Device& disk, std::int64_t start, std::int64_t end,
                         std::size_t pieceBytes)
    : disk_(disk),
      pieceBytes_(pieceBytes),
      start_(start),
      end_(std::max(start, end)),
      base_(start),
      next_(start),
      keep_(start) {
  if (end_ <= start_) return;
  try {
    reader_ = std::thread([this, end = end_] { readAhead(end); });
  } catch (const std::system_error&) {
    // No thread: every piece is read when it is needed.
  }
}

SweepStream::~SweepStream() {
  if (!reader_.joinable()) return;
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  changed_.notify_all();
  reader_.join();
}

SweepStream::Piece SweepStream::readPieceAt(std::int64_t offset, std::int64_t end) const {
  // Pieces end on the raw reader's alignment, so no block is read twice.
  const std::int64_t piece = static_cast<std::int64_t>(pieceBytes_) - offset % rawAlignment;
  const auto length = static_cast<std::size_t>(std::min(piece, end - offset));
  Piece result;
  result.bytes.resize(length);
  const std::span<std::uint8_t> into(result.bytes);
  if (const std::optional<bool> there = readAroundKnownBadBlocks(disk_, into, offset, result.holes)) {
    if (!*there) return ended(std::move(result));
    return result;
  }
  const Result<std::size_t> read = rawReadAt(disk_, into, offset);
  if (read) return result;
  if (read.error() == Error::unexpectedEndOfFile()) {
    // The disk ends inside the piece: find where, one aligned block at a time.
    std::size_t got = 0;
    while (got < length) {
      const std::size_t step = std::min<std::size_t>(rawAlignment, length - got);
      if (!rawReadAt(disk_, into.subspan(got, step), offset + static_cast<std::int64_t>(got))) break;
      got += step;
    }
    result.bytes.resize(got);
    result.ended = true;
  } else if (read.error().isEndOfFile() || read.error().isDeviceGone() ||
             !readAroundFailure(disk_, into, offset, read.error(), result.holes)) {
    return ended(std::move(result));
  }
  return result;
}

// Nothing more comes from this disk; when it went away, the scan says so.
SweepStream::Piece SweepStream::ended(Piece piece) {
  piece.bytes.clear();
  piece.holes.clear();
  piece.ended = true;
  return piece;
}

// The reader thread: one piece ahead of the sweep, from the region's start to its end.
void SweepStream::readAhead(std::int64_t end) {
  std::int64_t at = start_;
  while (at < end) {
    Piece piece = readPieceAt(at, end);
    at += static_cast<std::int64_t>(piece.bytes.size());
    const bool ended = piece.ended;
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return stop_ || !ready_; });
    if (stop_) return;
    ready_ = std::move(piece);
    changed_.notify_all();
    if (ended) return;
  }
}

void SweepStream::readPiece() {
  Piece piece;
  if (reader_.joinable()) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return ready_.has_value(); });
    piece = std::move(*ready_);
    ready_.reset();
    changed_.notify_all();
  } else {
    piece = readPieceAt(next_, end_);
  }
  buffer_.insert(buffer_.end(), piece.bytes.begin(), piece.bytes.end());
  holes_.insert(holes_.end(), piece.holes.begin(), piece.holes.end());
  next_ += static_cast<std::int64_t>(piece.bytes.size());
  if (piece.ended) end_ = next_;
}

ByteView SweepStream::view(std::int64_t from, std::int64_t to) {
  // The region's end moves up to where the disk ended (or went away) once a piece says so.
  while (next_ < std::min(to, end_)) readPiece();
  to = std::min(to, end_);
  from = std::clamp(from, base_, next_);
  return ByteView(buffer_).subspan(static_cast<std::size_t>(from - base_));
}

std::optional<Error> SweepStream::unreadable(std::int64_t from, std::int64_t to) const {
  for (const Hole& hole : holes_) {
    if (hole.from >= to) break;
    if (hole.to > from) return hole.error;
  }
  return std::nullopt;
}

std::int64_t SweepStream::readableUntil(std::int64_t from, std::int64_t to) const {
  for (const Hole& hole : holes_) {
    if (hole.from >= to) break;
    if (hole.to > from) return std::max(from, hole.from);
  }
  return to;
}

void SweepStream::release(std::int64_t offset) {
  keep_ = std::clamp(std::max(keep_, offset), base_, next_);
  while (!holes_.empty() && holes_.front().to <= keep_) holes_.pop_front();
  const auto dropped = static_cast<std::size_t>(keep_ - base_);
  // Compacting only once half the buffer is behind keeps the copying linear in the bytes read.
  if (dropped >= pieceBytes_ && dropped * 2 >= buffer_.size()) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(dropped));
    base_ = keep_;
  }
}

}  // namespace vantrel
