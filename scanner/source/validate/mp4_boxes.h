#pragma once
// The ISO base media structures (MP4, QuickTime MOV) a clip's check reads: box headers, and
// inside 'moov' each track's codec and sample tables, expanded into where its samples lie.
// Pure parsing over bytes already read; every count and size is checked against the bytes
// that hold it before anything is allocated for it.
//
// Box:        size u32 (1: a u64 size follows the type; 0: to the end of the container),
//             type 4CC, payload. A full box starts its payload with version u8, flags u24.
// 'stsd':     full box, entry count u32, sample entries (boxes named by their codec). A
//             visual entry: 6 reserved, data reference u16, 16 reserved, width u16, height
//             u16, then 50 more bytes before its own boxes ('avcC', 'hvcC', ...).
// 'stco':     full box, count u32, u32 chunk offsets; 'co64' the same with u64.
// 'stsc':     full box, count u32, entries of first chunk u32 (1-based), samples per chunk
//             u32, description index u32.
// 'stsz':     full box, sample size u32 (0: one u32 per sample follows), sample count u32.
// 'stz2':     full box, 3 reserved, field size u8 (4, 8 or 16), count u32, packed sizes.
// 'stss':     full box, count u32, u32 sample numbers (1-based) of the sync samples.
// 'hdlr':     full box, pre-defined u32, handler type 4CC.
// 'trex':     in 'mvex'; full box, track id u32, default description index u32, default
//             duration u32, default size u32, default flags u32.
// 'moof':     'traf' boxes, each a 'tfhd' (full box, track id u32, then by its flags: 0x01 base
//             data offset u64, 0x02 description index u32, 0x08 default duration u32, 0x10
//             default size u32, 0x20 default flags u32) and 'trun' boxes (full box, sample
//             count u32, then by its flags: 0x01 data offset i32, 0x04 first sample's flags u32;
//             per sample: 0x100 duration, 0x200 size, 0x400 flags, 0x800 composition offset,
//             u32 each). Sample flags bit 0x10000: not a sync sample.
// 'tkhd':     full box; version 0: created u32, modified u32, track id u32, reserved u32,
//             duration u32 (version 1: u64, u64, u32, u32, u64); reserved 8, layer u16,
//             group u16, volume u16, reserved u16, matrix 9 x i32, width and height 16.16.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "validate/thumbnail.h"

namespace vantrel {

struct BoxHeader {
  std::uint32_t type = 0;
  std::uint64_t size = 0;        // the whole box, header included
  std::uint32_t headerSize = 8;  // 8, or 16 with a 64-bit size
};

// The header at the start of `bytes`, for a box with `room` bytes left in its container (a
// size of 0 takes them all). Nothing when the bytes are too few for the header or the size is
// smaller than the header; a size larger than `room` is left for the caller to judge.
std::optional<BoxHeader> readBoxHeader(ByteView bytes, std::uint64_t room);

// A box type made of letters, digits, spaces and the copyright sign that QuickTime uses:
// anything else in a box chain means the chain was broken.
bool plausibleBoxType(std::uint32_t type);

struct Mp4Track {
  std::uint32_t id = 0;       // 'tkhd' track id, which fragments name
  std::uint32_t handler = 0;  // 'vide', 'soun', ...
  std::uint32_t codec = 0;    // the first sample entry's type: 'avc1', 'hvc1', 'mp4a', ...
  ByteView config;            // that entry's 'avcC' or 'hvcC' payload, when it has one
  int width = 0;              // of a visual sample entry
  int height = 0;
  PictureTransform display;  // how the track header's matrix ('tkhd') shows a frame
  std::vector<std::uint64_t> chunkOffsets;
  struct ChunkRun {
    std::uint32_t firstChunk = 0;  // 1-based
    std::uint32_t samplesPerChunk = 0;
  };
  std::vector<ChunkRun> chunkRuns;
  std::uint32_t sampleSize = 0;  // every sample's size; 0: sampleSizes holds them
  std::uint32_t sampleCount = 0;
  std::vector<std::uint32_t> sampleSizes;
  bool hasSyncTable = false;               // without one, every sample is a sync sample
  std::vector<std::uint32_t> syncSamples;  // 1-based sample numbers
  std::uint32_t fragmentSampleSize = 0;    // 'trex' defaults for the samples of fragments
  std::uint32_t fragmentSampleFlags = 0;

  std::uint64_t sampleBytes(std::uint32_t index) const;  // 0-based
  // The first sync sample, 0-based; nothing when the track has none.
  std::optional<std::uint32_t> firstSyncSample() const;
};

struct Mp4Movie {
  std::vector<Mp4Track> tracks;
  bool fragmented = false;  // 'mvex': more samples lie in 'moof' boxes after the index
};

// A short English reason when the index cannot be what a writer left: a box that claims more
// than its container, a table whose count does not fit its box, a track without its tables.
std::expected<Mp4Movie, std::string> readMovie(ByteView moovPayload);

// Adds the samples of one 'moof' box (its payload, and where the box starts in the file) to
// the tracks it names: each run ('trun') becomes a chunk of the track, its non-sync samples
// left out of the sync table. Fails when a fragment's fields do not fit their box or name a
// track the index does not have.
std::expected<void, std::string> addFragment(Mp4Movie& movie, ByteView moofPayload,
                                             std::uint64_t moofOffset);

struct Mp4Chunk {
  std::uint64_t offset = 0;
  std::uint64_t bytes = 0;        // its samples together
  std::uint32_t firstSample = 0;  // 0-based
  std::uint32_t samples = 0;
};

// Calls visit for every chunk of the track in order, until it gives false. Fails when the
// chunk and sample tables do not describe the same samples.
std::expected<void, std::string> forEachChunk(const Mp4Track& track,
                                              const std::function<bool(const Mp4Chunk&)>& visit);

// Byte offset of every sample in `picks` (0-based, ascending), in the same order.
std::expected<std::vector<std::uint64_t>, std::string> sampleOffsets(
    const Mp4Track& track, const std::vector<std::uint32_t>& picks);

// The ranges of the boxes of these types anywhere in `bytes` (box-shaped: a size before the
// type that fits), as payloads. Used for the previews cameras hide in various places.
std::vector<ByteView> findBoxesAnywhere(ByteView bytes, const std::vector<std::uint32_t>& types,
                                        std::size_t maxFound);

}  // namespace vantrel
