#pragma once
// A possible file at disk offset `start`, seen through the deep sweep's stream within the first
// 128 MiB (which the sweep reads anyway) and, beyond them, by reads of its own (a clip's box
// headers after a long media box). Unreadable blocks in the stream read as zeros, so that the
// structure around them still ends where it does; a carve over them is never judged from them.
#include <cstdint>

#include "disk/device.h"
#include "fs/sweep_stream.h"
#include "validate/file_format.h"

namespace vantrel {

class StreamCarveBytes final : public CarveBytes {
 public:
  StreamCarveBytes(Device& disk, SweepStream& stream, std::int64_t start)
      : disk_(disk), stream_(stream), start_(start) {}
  ByteView at(std::uint64_t offset, std::size_t length) override;
  std::uint64_t reach() const override;

 private:
  Device& disk_;
  SweepStream& stream_;
  std::int64_t start_;
  Bytes own_;
};

}  // namespace vantrel
