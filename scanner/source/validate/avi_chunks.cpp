/*
 * Turns the bytes of an AVI header list and index into plain structures. Stream reading splits the
 * header list into chunks, then splits each stream list the same way; index reading cuts its input
 * into fixed 16-byte entries. Each call works only on the bytes passed in.
 */
#include "validate/avi_chunks.h"

#include <algorithm>

#include "validate/heif_items.h"

namespace vantrel {
namespace {

constexpr auto kList = fourCC("LIST");
constexpr auto kStrl = fourCC("strl");
constexpr auto kStrh = fourCC("strh");
constexpr auto kStrf = fourCC("strf");
constexpr auto kIndx = fourCC("indx");
constexpr auto kVids = fourCC("vids");
constexpr std::size_t indexEntrySize = 16;

struct Piece {
  std::uint32_t id = 0;
  ByteView data;
};

// The chunks of a list's data; the last may be cut short by the list, and is then dropped.
std::expected<std::vector<Piece>, std::string> pieces(ByteView data) {
  std::vector<Piece> found;
  std::size_t at = 0;
  while (data.size() - at >= riffHeaderSize) {
    const std::optional<RiffChunk> c = readRiffChunk(data.subspan(at));
    // A size larger than what is left fails the whole list, while fewer than 8 trailing bytes just
    // end the loop.
    if (!c || c->size > data.size() - at - riffHeaderSize) {
      return std::unexpected(std::string("chunk runs past its list"));
    }
    found.push_back({c->id, data.subspan(at + riffHeaderSize, c->size)});
    // The pad byte of a last odd chunk may be missing: 5 data bytes in a 13-byte list span 14, so
    // `at` stops at 13. Past the end, the unsigned subtraction in the loop condition would wrap.
    at += static_cast<std::size_t>(std::min<std::uint64_t>(c->span(), data.size() - at));
  }
  return found;
}

}  // namespace

std::optional<RiffChunk> readRiffChunk(ByteView bytes) {
  if (bytes.size() < riffHeaderSize) return std::nullopt;
  return RiffChunk{boxU32(bytes, 0), le32(bytes, 4)};
}

std::expected<std::vector<AviStream>, std::string> readAviStreams(ByteView hdrl) {
  auto lists = pieces(hdrl);
  if (!lists) return std::unexpected(lists.error());
  std::vector<AviStream> streams;
  for (const Piece& list : *lists) {
    if (list.id != kList || list.data.size() < 4 || boxU32(list.data, 0) != kStrl) continue;
    auto parts = pieces(list.data.subspan(4));
    if (!parts) return std::unexpected(parts.error());
    AviStream stream;
    for (const Piece& p : *parts) {
      if (p.id == kStrh && p.data.size() >= 8) {
        stream.type = boxU32(p.data, 0);
        stream.handler = boxU32(p.data, 4);
      }
      // Relies on the type set by 'strh', so a 'strf' that comes before it leaves size and
      // compression at 0.
      if (p.id == kStrf && stream.type == kVids && p.data.size() >= 20) {
        stream.width = static_cast<int>(le32(p.data, 4));
        stream.height = static_cast<int>(le32(p.data, 8));
        stream.compression = boxU32(p.data, 16);
      }
      if (p.id == kIndx) stream.ownIndex = true;
    }
    // Added even without a 'strh', so that later streams keep their position in the list.
    streams.push_back(stream);
  }
  return streams;
}

std::vector<AviIndexEntry> readAviIndex(ByteView idx1) {
  std::vector<AviIndexEntry> entries;
  entries.reserve(idx1.size() / indexEntrySize);
  // A partial entry at the end is left out.
  for (std::size_t at = 0; idx1.size() - at >= indexEntrySize; at += indexEntrySize) {
    entries.push_back(
        {boxU32(idx1, at), le32(idx1, at + 4), le32(idx1, at + 8), le32(idx1, at + 12)});
  }
  return entries;
}

// Only the first two characters are tested: "01wb" gives 1 whatever follows the digits.
std::optional<int> aviStreamOf(std::uint32_t id) {
  const unsigned tens = id >> 24;
  const unsigned ones = (id >> 16) & 0xFF;
  if (tens < '0' || tens > '9' || ones < '0' || ones > '9') return std::nullopt;
  return static_cast<int>((tens - '0') * 10 + (ones - '0'));
}

}  // namespace vantrel
