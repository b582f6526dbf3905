// MPEG transport streams of camcorders (.mts, .m2ts): fixed-size packets, each a sync byte
// 0x47 and a PID (the packet layout is in validate/transport_stream.h); camcorders put a 4-byte
// timestamp before each 188-byte packet. A clip starts with a table packet: the PAT (PID 0), or
// the service table (PID 0x11) some muxers put before it. Nothing records a clip's length: it
// ends where the packets' rhythm does. Clips of 192-byte packets are written in aligned units of
// 32 packets, so one whose rhythm stops inside a unit has lost its end.
#include "validate/file_ranges.h"
#include "validate/formats/families.h"
#include "validate/formats/verdicts.h"
#include "validate/transport_stream.h"
#include "validate/video_check.h"

namespace vantrel::formats {
namespace {

using Kind = CarveEnd::Kind;

constexpr std::size_t startPackets = 5;  // whole packets in step at a clip's start
constexpr std::uint16_t patPid = 0;
constexpr std::uint8_t patTableId = 0x00;
constexpr std::uint16_t servicePid = 0x11;
constexpr std::uint8_t serviceTableId = 0x42;
constexpr std::size_t measureStep = 1u << 20;  // bytes of packets looked at per read

// Where the rhythm stopped by itself at `length`: the clip's end, unless a unit is left unfinished.
CarveEnd stopped(const PacketRhythm& rhythm, std::uint64_t length) {
  const bool unitCut = rhythm.size == timestampedPacketBytes && length % alignedUnitBytes != 0;
  return {unitCut ? Kind::broken : Kind::complete, length, 0};
}

bool startsHere(ByteView head) {
  const std::optional<PacketRhythm> rhythm = packetRhythmOf(head, startPackets);
  if (!rhythm) return false;
  const std::optional<TsPacket> first = readTsPacket(head.subspan(rhythm->syncAt));
  return first && ((first->pid == patPid && startsTable(*first, patTableId)) ||
                   (first->pid == servicePid && startsTable(*first, serviceTableId)));
}

// The whole packets from the start in which every sync byte stands, read a step at a time:
// where the rhythm stops, needMore where the area ends first.
CarveEnd measure(std::string_view, CarveBytes& bytes) {
  const std::optional<PacketRhythm> rhythm = packetRhythmOf(bytes.at(0, formatHeadBytes), startPackets);
  if (!rhythm) return {Kind::broken, 0, 0};
  const std::size_t step = measureStep / rhythm->size * rhythm->size;
  for (std::uint64_t at = 0;; at += step) {
    const ByteView part = bytes.at(at, step);
    std::size_t p = 0;
    for (; p + rhythm->size <= part.size(); p += rhythm->size) {
      if (part[p + rhythm->syncAt] != tsSyncByte) return stopped(*rhythm, at + p);
    }
    if (part.size() < step) {
      // Fewer bytes than asked: the area ends within this step, or the rest cannot be read.
      const bool areaEnds = at + part.size() >= bytes.reach();
      return {areaEnds ? Kind::needMore : Kind::broken, at + p, 0};
    }
  }
}

Verdict judge(std::string_view ext, ByteView data) {
  Result<Verdict> checked = checkVideo(ext, memoryRanges(data));
  return checked ? std::move(*checked) : verdict(statusCannotVerify, checked.error().text());
}

constexpr std::string_view extensions[] = {".mts", ".m2ts"};

}  // namespace

const FileFormat mpegTsFormat{
    .name = "MPEG-TS",
    .extensions = extensions,
    .startsHere = startsHere,
    .identify = [](CarveBytes& bytes) -> std::optional<std::string_view> {
      if (!startsHere(bytes.at(0, formatHeadBytes))) return std::nullopt;
      return ".mts";
    },
    .measure = measure,
    .judge = judge,
};

}  // namespace vantrel::formats
