#pragma once
// MPEG transport streams, as camcorders write them (.mts, .m2ts): a run of fixed-size packets.
//
// Packet, 188 bytes (camcorders put a 4-byte arrival timestamp before each, 192 in all):
//   0  1  sync byte 0x47
//   1  2  error indicator (1 bit), payload unit start (1), priority (1), PID (13)
//   3  1  scrambling (2 bits), adaptation field control (2: 1 payload, 2 adaptation field,
//         3 both), continuity counter (4: +1 per packet with payload on a PID)
//   4     adaptation field when present: its length (1), flags (1; 0x80 discontinuity), ...
//         then the payload
// A table section (PAT on PID 0, PMT on the PID the PAT names) starts in a packet whose payload
// unit start is set, after a pointer byte giving how far into the payload it begins:
//   0  1  table id (0x00 PAT, 0x02 PMT)
//   1  2  section syntax (1 bit), 0, reserved (2), section length (12: bytes after this field)
//   3  5  table id extension (2), version and current (1), section number, last section number
//   PAT then: 4-byte entries, program number (16), reserved (3), PMT PID (13); program 0 names
//     the network PID instead.
//   PMT then: reserved (3) PCR PID (13), reserved (4) program info length (12), descriptors,
//     then per stream: stream type (8), reserved (3) PID (13), reserved (4) info length (12),
//     descriptors.
//   last 4 bytes: CRC-32 (polynomial 0x04C11DB7, MSB first, initial all ones) of the section.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/bytes.h"
#include "common/error.h"
#include "validate/file_ranges.h"

namespace vantrel {

struct VideoReading;

inline constexpr std::string_view noteTsIntact = "传输流的包结构和抽查的包均完整；未尝试播放";
inline constexpr std::string_view noteTsNotStream =
    "文件开头不是 MPEG 传输流的包结构，可能已被其他数据覆盖";
inline constexpr std::string_view noteTsCutShort = "文件末尾的包不完整，数据缺失";
inline constexpr std::string_view noteTsNoTables =
    "文件开头找不到节目表（PAT/PMT），视频流无从定位";
inline constexpr std::string_view noteTsNoVideo = "节目表完整，但没有视频流";
// "文件约 N% 处的包结构错误（同步字节丢失或包头无效），数据可能已被覆盖" and
// "视频流的包计数在文件约 N% 处中断，数据可能已被覆盖" say where the first fault lies.

inline constexpr std::uint8_t tsSyncByte = 0x47;
inline constexpr std::size_t tsPacketBytes = 188;
inline constexpr std::size_t timestampedPacketBytes = 192;
// Clips of 192-byte packets are written in aligned units of 32 packets: a whole clip is a
// multiple of 6144 bytes.
inline constexpr std::uint64_t alignedUnitBytes = 32 * timestampedPacketBytes;

// How the packets of a stream lie: their size and where in each the sync byte stands.
struct PacketRhythm {
  std::size_t size = tsPacketBytes;
  std::size_t syncAt = 0;
};

// The rhythm under which `bytes` start with `packets` whole packets, each with its sync byte.
std::optional<PacketRhythm> packetRhythmOf(ByteView bytes, std::size_t packets);

struct TsPacket {
  bool unitStart = false;
  std::uint16_t pid = 0;
  std::uint8_t continuity = 0;
  bool hasPayload = false;
  bool discontinuity = false;
  ByteView payload;
};
// The 188-byte packet at the start of `packet` (its sync byte first); nothing when its header or
// adaptation field cannot be.
std::optional<TsPacket> readTsPacket(ByteView packet);

// Whether the packet starts a table section of `tableId` (pointer byte 0, as muxers write them).
bool startsTable(const TsPacket& packet, std::uint8_t tableId);

// The clip judged from its packets: the rhythm at its start, the program tables and the video
// stream they name, and the sync bytes and the video's continuity in a spread of places.
Result<VideoReading> readTransportStream(const RangeReader& file);

}  // namespace vantrel
