// The container walk of a deleted clip (MP4/MOV, AVI and transport streams) over hostile bytes,
// read by parts as the scanners read a clip. The first byte picks the container (bit 0: AVI,
// bit 2: a transport stream) and whether the recorded size claims 4 GiB more than the bytes given
// (bit 1), which then read as zeros: no claimed size or count may make the check read, allocate
// or loop past its bounds.
#include <algorithm>

#include "validate/video_check.h"

namespace {

constexpr std::uint64_t kClaimedMore = 4ull << 30;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool avi = (data[0] & 1) != 0;
  const bool huge = (data[0] & 2) != 0;
  const bool stream = (data[0] & 4) != 0;
  const vantrel::ByteView clip(data + 1, size - 1);
  std::uint64_t bytesRead = 0;
  vantrel::RangeReader reader;
  reader.size = clip.size() + (huge ? kClaimedMore : 0);
  reader.read = [&](std::uint64_t offset, std::size_t length) -> vantrel::Result<vantrel::Bytes> {
    if (offset > reader.size || length > reader.size - offset) __builtin_trap();
    bytesRead += length;
    vantrel::Bytes part(length, 0);
    if (offset < clip.size()) {
      const std::size_t n = std::min<std::uint64_t>(length, clip.size() - offset);
      std::copy_n(clip.begin() + static_cast<std::ptrdiff_t>(offset), n, part.begin());
    }
    return part;
  };
  const auto verdict = vantrel::checkVideo(stream ? ".m2ts" : avi ? ".avi" : ".mp4", reader);
  if (bytesRead > vantrel::maxVideoReadBytes) __builtin_trap();
  if (verdict && !verdict->thumbnail.empty() &&
      (verdict->thumbnail[0] != 0xFF || verdict->thumbnail[1] != 0xD8)) {
    __builtin_trap();
  }
  return 0;
}
