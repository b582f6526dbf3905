#pragma once
// The AVI (RIFF) structures a clip's check reads. Pure parsing over bytes already read.
//
// Chunk:   id 4CC, size u32 (little-endian), data, and one pad byte when the size is odd.
//          'RIFF' and 'LIST' chunks start their data with a form or list type 4CC.
// File:    'RIFF' 'AVI ' { 'LIST' 'hdrl', 'LIST' 'movi', 'idx1', ... }, then for files over
//          1 GiB more 'RIFF' 'AVIX' chunks.
// 'hdrl':  'avih', then per stream 'LIST' 'strl' { 'strh', 'strf', 'indx' (an OpenDML
//          index of its own), ... }.
// 'strh':  stream type 4CC at 0 ('vids', 'auds'), handler 4CC at 4.
// 'strf':  for video a bitmap header: width i32 at 4, height i32 at 8, compression 4CC at 16.
// 'idx1':  16-byte entries: chunk id 4CC, flags u32, offset u32, size u32. The offset counts
//          from the 'movi' list type, or (some writers) from the start of the file.
// A 4CC is held here as its four bytes in file order, big-endian (fourCC("00dc")).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.h"

namespace vantrel {

inline constexpr std::size_t riffHeaderSize = 8;

struct RiffChunk {
  std::uint32_t id = 0;
  std::uint32_t size = 0;  // of the data, without header and pad byte
  std::uint64_t span() const { return riffHeaderSize + size + (size & 1); }
};
// The header at the start of `bytes` (at least 8 bytes).
std::optional<RiffChunk> readRiffChunk(ByteView bytes);

struct AviStream {
  std::uint32_t type = 0;         // 'vids', 'auds', ...
  std::uint32_t handler = 0;      // from 'strh'
  std::uint32_t compression = 0;  // from a video stream's 'strf'
  int width = 0;
  int height = 0;
  bool ownIndex = false;  // 'indx'
};

// The streams described by an 'hdrl' list's data (after its list type).
std::expected<std::vector<AviStream>, std::string> readAviStreams(ByteView hdrl);

struct AviIndexEntry {
  std::uint32_t id = 0;
  std::uint32_t flags = 0;
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
};
std::vector<AviIndexEntry> readAviIndex(ByteView idx1);

// The stream number of a data chunk id such as "00dc" or "01wb"; nothing for other ids.
std::optional<int> aviStreamOf(std::uint32_t id);

}  // namespace vantrel
