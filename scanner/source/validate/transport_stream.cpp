#include "validate/transport_stream.h"

#include <algorithm>
#include <string>

#include "validate/item.h"
#include "validate/video_check.h"

namespace vantrel {
namespace {

constexpr std::uint16_t patPid = 0;
constexpr std::uint8_t patTableId = 0x00;
constexpr std::uint8_t pmtTableId = 0x02;
constexpr std::size_t sectionHeaderBytes = 3;  // table id and section length
constexpr std::size_t patEntriesAt = 8;
constexpr std::size_t pmtProgramInfoAt = 10;
constexpr std::size_t crcBytes = 4;
constexpr std::uint32_t crcPolynomial = 0x04C11DB7;
// MPEG-1 and MPEG-2 video, MPEG-4 part 2, H.264, HEVC.
constexpr std::uint8_t videoStreamTypes[] = {0x01, 0x02, 0x10, 0x1B, 0x24};

constexpr std::size_t rhythmPackets = 5;            // whole packets a clip must start with
constexpr std::uint64_t tableSearchBytes = 4u << 20;  // muxers repeat the tables every 0.1 s
constexpr std::size_t packetsPerWindow = 1024;      // read at once, each packet checked
constexpr std::size_t sampledWindows = 32;          // spread over the clip, first and last

VideoReading readingOf(std::string_view status, std::string note) {
  VideoReading r;
  r.status = std::string(status);
  r.note = std::move(note);
  return r;
}
VideoReading damaged(std::string note) { return readingOf(statusSuspectedDamaged, std::move(note)); }

std::uint32_t crc32(ByteView bytes) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::uint8_t b : bytes) {
    crc ^= static_cast<std::uint32_t>(b) << 24;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000) ? (crc << 1) ^ crcPolynomial : crc << 1;
  }
  return crc;
}

// The section of `tableId` that starts in `packet`, when it ends there too and its CRC holds
// (PATs and camcorders' PMTs take one packet).
std::optional<ByteView> sectionIn(const TsPacket& packet, std::uint8_t tableId) {
  if (!startsTable(packet, tableId)) return std::nullopt;
  const ByteView s = packet.payload.subspan(1);
  if (s.size() < sectionHeaderBytes) return std::nullopt;
  const std::size_t length = ((s[1] & 0x0Fu) << 8) | s[2];
  if (length < patEntriesAt - sectionHeaderBytes + crcBytes || sectionHeaderBytes + length > s.size()) {
    return std::nullopt;
  }
  const ByteView section = s.first(sectionHeaderBytes + length);
  // The CRC of a section taken with its own CRC is 0.
  if (crc32(section) != 0) return std::nullopt;
  return section;
}

// The PID of the first program's PMT.
std::optional<std::uint16_t> pmtPidOf(ByteView pat) {
  for (std::size_t at = patEntriesAt; at + 4 <= pat.size() - crcBytes; at += 4) {
    if (be16(pat, at) != 0) return be16(pat, at + 2) & 0x1FFF;
  }
  return std::nullopt;
}

// The PID of the first video stream a PMT lists.
std::optional<std::uint16_t> videoPidOf(ByteView pmt) {
  const std::size_t end = pmt.size() - crcBytes;
  if (end < pmtProgramInfoAt + 2) return std::nullopt;
  std::size_t at = pmtProgramInfoAt + 2 + (be16(pmt, pmtProgramInfoAt) & 0x0FFF);
  while (at + 5 <= end) {
    const std::uint8_t type = pmt[at];
    if (std::find(std::begin(videoStreamTypes), std::end(videoStreamTypes), type) !=
        std::end(videoStreamTypes)) {
      return be16(pmt, at + 1) & 0x1FFF;
    }
    at += 5 + (be16(pmt, at + 3) & 0x0FFF);
  }
  return std::nullopt;
}

// The clip's reads, each inside the recorded size, all of them together bounded.
class ClipParts {
 public:
  explicit ClipParts(const RangeReader& file) : file_(file) {}
  std::uint64_t size() const { return file_.size; }
  Result<Bytes> read(std::uint64_t offset, std::uint64_t length) {
    length = std::min(length, file_.size - std::min(offset, file_.size));
    if (length > maxVideoReadBytes - spent_) return Bytes{};
    spent_ += length;
    if (length == 0) return Bytes{};
    return file_.read(offset, static_cast<std::size_t>(length));
  }

 private:
  const RangeReader& file_;
  std::uint64_t spent_ = 0;
};

int percentOf(std::uint64_t at, std::uint64_t size) {
  return static_cast<int>(at * 100 / std::max<std::uint64_t>(size, 1));
}

std::string noteSyncLost(int percent) {
  std::string note = "文件约 ";
  note += std::to_string(percent);
  note += "% 处的包结构错误（同步字节丢失或包头无效），数据可能已被覆盖";
  return note;
}

std::string noteContinuityBroken(int percent) {
  std::string note = "视频流的包计数在文件约 ";
  note += std::to_string(percent);
  note += "% 处中断，数据可能已被覆盖";
  return note;
}

// Packets read a window at a time; the first fault found is kept as the verdict.
struct Walk {
  ClipParts& parts;
  PacketRhythm rhythm;
  std::optional<VideoReading> fault;

  // Calls `each(packet, offset)` on the packets of [first, first + count) until it returns false
  // or a packet has lost its sync; false when the walk stopped early.
  template <typename Each>
  Result<bool> packets(std::uint64_t first, std::uint64_t count, Each each) {
    const std::uint64_t from = first * rhythm.size;
    Result<Bytes> bytes = parts.read(from, count * rhythm.size);
    if (!bytes) return fail(bytes.error());
    const ByteView b(*bytes);
    for (std::size_t at = 0; at + rhythm.size <= b.size(); at += rhythm.size) {
      const std::optional<TsPacket> packet =
          readTsPacket(b.subspan(at + rhythm.syncAt, tsPacketBytes));
      if (!packet) {
        fault = damaged(noteSyncLost(percentOf(from + at, parts.size())));
        return false;
      }
      if (!each(*packet, from + at)) return false;
    }
    return true;
  }
};

// The video stream's PID, from the first PAT and the PMT it names near the start.
Result<std::optional<std::uint16_t>> findVideoPid(Walk& walk) {
  std::optional<std::uint16_t> pmtPid;
  std::optional<std::uint16_t> videoPid;
  bool sawPmt = false;
  const std::uint64_t packets =
      std::min(walk.parts.size(), tableSearchBytes) / walk.rhythm.size;
  Result<bool> walked = walk.packets(0, packets, [&](const TsPacket& p, std::uint64_t) {
    if (!pmtPid && p.pid == patPid) {
      if (std::optional<ByteView> pat = sectionIn(p, patTableId)) pmtPid = pmtPidOf(*pat);
    } else if (pmtPid && p.pid == *pmtPid) {
      if (std::optional<ByteView> pmt = sectionIn(p, pmtTableId)) {
        sawPmt = true;
        videoPid = videoPidOf(*pmt);
      }
    }
    return !sawPmt;
  });
  if (!walked) return fail(walked.error());
  if (walk.fault) return std::optional<std::uint16_t>{};
  if (!sawPmt) walk.fault = damaged(std::string(noteTsNoTables));
  else if (!videoPid) walk.fault = readingOf(statusFormatRecognised, std::string(noteTsNoVideo));
  return videoPid;
}

constexpr int noCount = -1;

// Every packet of a spread of windows over the clip: sync bytes, and the video stream's
// continuity counter (+1 per packet with payload, a repeated packet or a marked discontinuity
// allowed) within each window.
Result<bool> checkWindows(Walk& walk, std::uint16_t videoPid) {
  const std::uint64_t packets = walk.parts.size() / walk.rhythm.size;
  const std::uint64_t windows = (packets + packetsPerWindow - 1) / packetsPerWindow;
  const std::uint64_t picks = std::min<std::uint64_t>(windows, sampledWindows);
  int last = noCount;
  std::uint64_t previousEnd = 0;
  for (std::uint64_t i = 0; i < picks; ++i) {
    const std::uint64_t window = picks == 1 ? 0 : i * (windows - 1) / (picks - 1);
    const std::uint64_t first =
        std::min(window * packetsPerWindow, packets - std::min<std::uint64_t>(packets, packetsPerWindow));
    // Counting goes on across windows that follow each other, and starts afresh after a gap.
    if (first != previousEnd) last = noCount;
    previousEnd = std::min(first + packetsPerWindow, packets);
    Result<bool> walked =
        walk.packets(first, packetsPerWindow, [&](const TsPacket& p, std::uint64_t at) {
          if (p.pid != videoPid || !p.hasPayload) return true;
          const bool follows = last == noCount || p.discontinuity || p.continuity == last ||
                               p.continuity == ((last + 1) & 0x0F);
          if (!follows) {
            walk.fault = damaged(noteContinuityBroken(percentOf(at, walk.parts.size())));
            return false;
          }
          last = p.continuity;
          return true;
        });
    if (!walked) return fail(walked.error());
    if (!*walked) return false;
  }
  return true;
}

}  // namespace

std::optional<PacketRhythm> packetRhythmOf(ByteView bytes, std::size_t packets) {
  for (const PacketRhythm rhythm : {PacketRhythm{timestampedPacketBytes, 4}, PacketRhythm{tsPacketBytes, 0}}) {
    if (bytes.size() < packets * rhythm.size) continue;
    bool synced = true;
    for (std::size_t i = 0; i < packets && synced; ++i) {
      synced = bytes[i * rhythm.size + rhythm.syncAt] == tsSyncByte;
    }
    if (synced) return rhythm;
  }
  return std::nullopt;
}

std::optional<TsPacket> readTsPacket(ByteView packet) {
  constexpr std::uint8_t errorBit = 0x80;
  if (packet.size() < tsPacketBytes || packet[0] != tsSyncByte || (packet[1] & errorBit) != 0) {
    return std::nullopt;
  }
  TsPacket p;
  p.unitStart = (packet[1] & 0x40) != 0;
  p.pid = static_cast<std::uint16_t>(((packet[1] & 0x1F) << 8) | packet[2]);
  const std::uint8_t control = (packet[3] >> 4) & 0x03;
  if (control == 0) return std::nullopt;  // reserved
  p.continuity = packet[3] & 0x0F;
  p.hasPayload = (control & 0x01) != 0;
  std::size_t payloadAt = 4;
  if ((control & 0x02) != 0) {
    const std::size_t length = packet[4];
    // With a payload the adaptation field leaves room for it; without, it fills the packet.
    if (length > tsPacketBytes - 5 || (!p.hasPayload && length != tsPacketBytes - 5)) {
      return std::nullopt;
    }
    p.discontinuity = length > 0 && (packet[5] & 0x80) != 0;
    payloadAt = 5 + length;
  }
  if (p.hasPayload) p.payload = packet.first(tsPacketBytes).subspan(payloadAt);
  return p;
}

bool startsTable(const TsPacket& packet, std::uint8_t tableId) {
  return packet.unitStart && packet.payload.size() >= 2 && packet.payload[0] == 0 &&
         packet.payload[1] == tableId;
}

Result<VideoReading> readTransportStream(const RangeReader& file) {
  ClipParts parts(file);
  Result<Bytes> head = parts.read(0, rhythmPackets * timestampedPacketBytes);
  if (!head) return fail(head.error());
  const std::optional<PacketRhythm> rhythm = packetRhythmOf(*head, rhythmPackets);
  if (!rhythm) return damaged(std::string(noteTsNotStream));
  const std::uint64_t unit =
      rhythm->size == timestampedPacketBytes ? alignedUnitBytes : std::uint64_t{rhythm->size};
  if (file.size % unit != 0) return damaged(std::string(noteTsCutShort));
  Walk walk{parts, *rhythm, std::nullopt};
  Result<std::optional<std::uint16_t>> video = findVideoPid(walk);
  if (!video) return fail(video.error());
  if (walk.fault) return std::move(*walk.fault);
  Result<bool> checked = checkWindows(walk, **video);
  if (!checked) return fail(checked.error());
  if (walk.fault) return std::move(*walk.fault);
  return readingOf(statusLikelyRecoverable, std::string(noteTsIntact));
}

}  // namespace vantrel
