/*
 * Turns the payload of a 'moov' box into tracks with flat sample tables, lets 'moof' payloads
 * extend those tables, and walks the result to find where samples lie in the file. Nested boxes
 * are split level by level with one shared helper, and the table readers fill a single track
 * between them. Fragments are added in the index's own form, as sizes, sync numbers, chunk offsets
 * and chunk runs, so the chunk walk does not need to know where a sample came from. The movie must
 * therefore be read first, then its fragments added in file order, and the offsets asked for last.
 */
#include "validate/mp4_boxes.h"

#include <algorithm>

#include "validate/heif_items.h"

namespace vantrel {
namespace {

constexpr auto kTrak = fourCC("trak");
constexpr auto kMdia = fourCC("mdia");
constexpr auto kMinf = fourCC("minf");
constexpr auto kStbl = fourCC("stbl");
constexpr auto kHdlr = fourCC("hdlr");
constexpr auto kStsd = fourCC("stsd");
constexpr auto kStco = fourCC("stco");
constexpr auto kCo64 = fourCC("co64");
constexpr auto kStsc = fourCC("stsc");
constexpr auto kStsz = fourCC("stsz");
constexpr auto kStz2 = fourCC("stz2");
constexpr auto kStss = fourCC("stss");
constexpr auto kMvex = fourCC("mvex");
constexpr auto kAvcC = fourCC("avcC");
constexpr auto kHvcC = fourCC("hvcC");
constexpr auto kVide = fourCC("vide");
constexpr auto kTkhd = fourCC("tkhd");
constexpr auto kTrex = fourCC("trex");
constexpr auto kTraf = fourCC("traf");
constexpr auto kTfhd = fourCC("tfhd");
constexpr auto kTrun = fourCC("trun");
constexpr std::uint32_t kNonSyncSample = 0x10000;

// Samples of a fragmented track, index and fragments together: a day of 48 fps video. Sizes
// are kept per sample (a run may give none per sample), so this bounds what is held.
constexpr std::uint64_t maxFragmentedSamples = 1u << 22;

// Bytes of a visual sample entry's payload before its own boxes.
constexpr std::size_t visualEntryFields = 78;

using Fault = std::unexpected<std::string>;

// One box as split from its container: the payload leaves out the header, whether that took 8 or
// 16 bytes.
struct Child {
  std::uint32_t type = 0;
  ByteView payload;
};

// The boxes of a container's payload, in order. Fewer than 8 bytes left at the end are
// ignored (QuickTime ends some lists with a zero word); a box that claims more than the
// container holds is a fault.
std::expected<std::vector<Child>, std::string> children(ByteView data) {
  std::vector<Child> found;
  std::size_t at = 0;
  // The subtraction cannot wrap, because `at` moves on by sizes already checked against what is
  // left. The loop also ends for sure: readBoxHeader refuses a size below its header's, so each
  // step covers at least 8 bytes.
  while (data.size() - at >= 8) {
    const std::optional<BoxHeader> h = readBoxHeader(data.subspan(at), data.size() - at);
    if (!h) return Fault("box header invalid");
    if (h->size > data.size() - at) return Fault("box runs past its container");
    found.push_back({h->type, data.subspan(at + h->headerSize, h->size - h->headerSize)});
    at += h->size;
  }
  return found;
}

// When a container repeats a box type, the first one counts and the later ones are ignored. The
// pointer leads into `boxes`, so that vector has to outlive it; null means the type is absent.
const Child* first(const std::vector<Child>& boxes, std::uint32_t type) {
  for (const Child& c : boxes) {
    if (c.type == type) return &c;
  }
  return nullptr;
}

// A full box's payload after version and flags.
std::optional<ByteView> fullBody(const Child& box) {
  if (box.payload.size() < 4) return std::nullopt;
  return box.payload.subspan(4);
}

// Reads the first sample entry and no further ones. The handler must already be set in the track,
// since it decides whether the entry is read as a visual one; for other handlers just the codec is
// kept, and width and height stay 0.
std::expected<void, std::string> readSampleDescription(const Child& stsd, Mp4Track& track) {
  const std::optional<ByteView> body = fullBody(stsd);
  if (!body || body->size() < 4) return Fault("stsd cut off");
  if (boxU32(*body, 0) == 0) return Fault("no sample description");
  const ByteView entries = body->subspan(4);
  const std::optional<BoxHeader> h = readBoxHeader(entries, entries.size());
  if (!h || h->size > entries.size()) return Fault("sample description cut off");
  track.codec = h->type;
  const ByteView entry = entries.subspan(h->headerSize, h->size - h->headerSize);
  if (track.handler != kVide || entry.size() < visualEntryFields) return {};
  // Width follows 6 reserved bytes, 2 of data reference and 16 more reserved, so it lies at 24 and
  // height at 26; the 50 bytes after them bring the fixed part to 78.
  track.width = static_cast<int>(boxU16(entry, 24));
  track.height = static_cast<int>(boxU16(entry, 26));
  // The codec's own boxes; an entry whose tail does not parse simply has no configuration.
  auto boxes = children(entry.subspan(visualEntryFields));
  if (!boxes) return {};
  for (const Child& c : *boxes) {
    if (c.type == kAvcC || c.type == kHvcC) {
      track.config = c.payload;
      break;
    }
  }
  return {};
}

// Handles both offset tables: the box type picks 4 or 8 bytes per entry, and the track holds
// 64-bit offsets either way.
std::expected<void, std::string> readChunkOffsets(const Child& box, Mp4Track& track) {
  const std::optional<ByteView> body = fullBody(box);
  if (!body || body->size() < 4) return Fault("chunk offsets cut off");
  const std::uint64_t count = boxU32(*body, 0);
  const std::size_t width = box.type == kCo64 ? 8 : 4;
  // Dividing the bytes at hand, rather than multiplying the count, keeps a huge count from
  // overflowing the test. With 20 bytes after the count, a 'co64' can hold 20 / 8 = 2 entries, so
  // a count of 3 fails here, before reserve asks for memory.
  if (count > (body->size() - 4) / width) return Fault("chunk offsets cut off");
  track.chunkOffsets.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = 4 + i * width;
    track.chunkOffsets.push_back(width == 8 ? be64(*body, at) : boxU32(*body, at));
  }
  return {};
}

std::expected<void, std::string> readChunkRuns(const Child& box, Mp4Track& track) {
  const std::optional<ByteView> body = fullBody(box);
  if (!body || body->size() < 4) return Fault("sample-to-chunk cut off");
  const std::uint64_t count = boxU32(*body, 0);
  if (count > (body->size() - 4) / 12) return Fault("sample-to-chunk cut off");
  track.chunkRuns.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = 4 + i * 12;
    // The third field of the 12-byte entry, the description index, is passed over, in line with
    // just the first sample description being read.
    track.chunkRuns.push_back({boxU32(*body, at), boxU32(*body, at + 4)});
  }
  return {};
}

// Leaves the track in one of two forms: a common sampleSize with an empty sampleSizes, or a
// sampleSize of 0 with exactly sampleCount entries in sampleSizes. The chunk walk indexes
// sampleSizes on the strength of that.
std::expected<void, std::string> readSampleSizes(const Child& box, Mp4Track& track) {
  const std::optional<ByteView> body = fullBody(box);
  if (!body || body->size() < 8) return Fault("sample sizes cut off");
  if (box.type == kStsz) {
    track.sampleSize = boxU32(*body, 0);
    track.sampleCount = boxU32(*body, 4);
    // With a common size there is no table behind the count, so the count is not bounded by the
    // box here. Nothing is allocated for it either.
    if (track.sampleSize != 0) return {};
    if (track.sampleCount > (body->size() - 8) / 4) return Fault("sample sizes cut off");
    track.sampleSizes.reserve(track.sampleCount);
    for (std::size_t i = 0; i < track.sampleCount; ++i) {
      track.sampleSizes.push_back(boxU32(*body, 8 + 4 * i));
    }
    return {};
  }
  // 'stz2': packed sizes of 4, 8 or 16 bits.
  const unsigned field = (*body)[3];
  track.sampleCount = boxU32(*body, 4);
  if (field != 4 && field != 8 && field != 16) return Fault("sample size field invalid");
  const std::uint64_t bits = std::uint64_t{track.sampleCount} * field;
  // Rounds up to whole bytes, in 64 bits so that the product cannot wrap. Five 4-bit sizes take 20
  // bits, and (20 + 7) / 8 gives 3 bytes, the last of them half used.
  if ((bits + 7) / 8 > body->size() - 8) return Fault("sample sizes cut off");
  track.sampleSizes.reserve(track.sampleCount);
  for (std::size_t i = 0; i < track.sampleCount; ++i) {
    const ByteView packed = body->subspan(8);
    std::uint32_t size = 0;
    if (field == 16)
      size = boxU16(packed, 2 * i);
    else if (field == 8)
      size = packed[i];
    else
      size = (i % 2 == 0) ? packed[i / 2] >> 4 : packed[i / 2] & 0x0F;
    // Of two 4-bit sizes sharing a byte, the even sample has the high half: a byte 0x5A at the
    // start gives sample 0 size 5 and sample 1 size 10.
    track.sampleSizes.push_back(size);
  }
  return {};
}

std::expected<void, std::string> readSyncSamples(const Child& box, Mp4Track& track) {
  const std::optional<ByteView> body = fullBody(box);
  if (!body || body->size() < 4) return Fault("sync samples cut off");
  const std::uint64_t count = boxU32(*body, 0);
  if (count > (body->size() - 4) / 4) return Fault("sync samples cut off");
  // Set even when the count is 0. An empty table says that no sample is a sync sample, while a
  // missing one says that all are.
  track.hasSyncTable = true;
  track.syncSamples.reserve(count);
  for (std::size_t i = 0; i < count; ++i) track.syncSamples.push_back(boxU32(*body, 4 + 4 * i));
  return {};
}

// The track header's matrix {a b u / c d v / x y w} (a, b, c, d in 16.16) maps a stored pixel
// (x, y) to (a x + c y, b x + d y) on the screen: b = 1, c = -1 turns the picture a quarter
// clockwise, a = d = -1 half round, b = -1, c = 1 a quarter anticlockwise; a = -1, d = 1
// mirrors it left and right, a = 1, d = -1 top and bottom, b = c = 1 along the diagonal and
// b = c = -1 along the other one. Anything else (a scaling, a slant) is shown as stored.
PictureTransform displayOf(const Child& tkhd) {
  const std::optional<ByteView> body = fullBody(tkhd);
  if (!body) return {};
  const std::size_t matrix = tkhd.payload[0] == 1 ? 48 : 36;  // after the times, id, duration
  if (body->size() < matrix + 36) return {};
  // Takes the matrix entry by its place in a b u c d v x y w, so a, b, c and d are 0, 1, 3 and 4.
  // The cast to a signed type is what makes 0xFFFF0000 compare equal to -1.0.
  auto fixed = [&](std::size_t k) {
    return static_cast<std::int32_t>(boxU32(*body, matrix + 4 * k));
  };
  constexpr std::int32_t one = 0x10000;
  const std::int32_t a = fixed(0), b = fixed(1), c = fixed(3), d = fixed(4);
  if (a == 0 && d == 0) {
    // quarterTurns counts anticlockwise, so a quarter clockwise is written as 3.
    if (b == one && c == -one) return {.quarterTurns = 3};
    if (b == -one && c == one) return {.quarterTurns = 1};
    // The two diagonal mirrors are given as a turn followed by a mirror. A quarter anticlockwise
    // takes (x, y) to (y, -x); flipping top and bottom then gives (y, x), which is the mapping for
    // b = c = 1. Flipping left and right instead gives (-y, -x), the one for b = c = -1.
    if (b == one && c == one) return {.quarterTurns = 1, .mirrorTopBottom = true};
    if (b == -one && c == -one) return {.quarterTurns = 1, .mirrorLeftRight = true};
  } else if (b == 0 && c == 0) {
    if (a == -one && d == -one) return {.quarterTurns = 2};
    if (a == -one && d == one) return {.mirrorLeftRight = true};
    if (a == one && d == -one) return {.mirrorTopBottom = true};
  }
  return {};
}

// Descends from the track through 'mdia' and 'minf' to 'stbl', and fails if one of these or a
// required table is missing. A missing 'tkhd' or 'hdlr' is tolerated and leaves the id, display or
// handler at its default.
std::expected<Mp4Track, std::string> readTrack(ByteView trak) {
  auto boxes = children(trak);
  if (!boxes) return Fault(boxes.error());
  const Child* mdia = first(*boxes, kMdia);
  if (mdia == nullptr) return Fault("track without media");
  auto media = children(mdia->payload);
  if (!media) return Fault(media.error());
  Mp4Track track;
  if (const Child* tkhd = first(*boxes, kTkhd)) {
    track.display = displayOf(*tkhd);
    const std::optional<ByteView> body = fullBody(*tkhd);
    const std::size_t idAt = tkhd->payload[0] == 1 ? 16 : 8;
    if (body && body->size() >= idAt + 4) track.id = boxU32(*body, idAt);
  }
  // Has to come before the sample tables are read, because readSampleDescription looks at
  // track.handler.
  if (const Child* hdlr = first(*media, kHdlr)) {
    const std::optional<ByteView> body = fullBody(*hdlr);
    if (!body || body->size() < 8) return Fault("handler cut off");
    track.handler = boxU32(*body, 4);
  }
  const Child* minf = first(*media, kMinf);
  if (minf == nullptr) return Fault("track without media information");
  auto information = children(minf->payload);
  if (!information) return Fault(information.error());
  const Child* stbl = first(*information, kStbl);
  if (stbl == nullptr) return Fault("track without sample table");
  auto table = children(stbl->payload);
  if (!table) return Fault(table.error());

  const Child* stsd = first(*table, kStsd);
  const Child* offsets = first(*table, kStco);
  if (offsets == nullptr) offsets = first(*table, kCo64);
  const Child* runs = first(*table, kStsc);
  const Child* sizes = first(*table, kStsz);
  if (sizes == nullptr) sizes = first(*table, kStz2);
  if (stsd == nullptr || offsets == nullptr || runs == nullptr || sizes == nullptr) {
    return Fault("sample table incomplete");
  }
  // The braces run all four readers, in the order written, before the loop looks at a result. A
  // failure in one does not keep the next from running, so none of them may rely on an earlier one
  // having succeeded; the first fault in that order is reported.
  for (auto step : {readSampleDescription(*stsd, track), readChunkOffsets(*offsets, track),
                    readChunkRuns(*runs, track), readSampleSizes(*sizes, track)}) {
    if (!step) return Fault(step.error());
  }
  if (const Child* stss = first(*table, kStss)) {
    if (auto read = readSyncSamples(*stss, track); !read) return Fault(read.error());
  }
  return track;
}

}  // namespace

// For sizes of 2 to 7, or a 64-bit size below 16, the last test refuses the box; without it a
// caller subtracting headerSize from size would wrap around.
std::optional<BoxHeader> readBoxHeader(ByteView bytes, std::uint64_t room) {
  if (bytes.size() < 8) return std::nullopt;
  BoxHeader h;
  h.type = boxU32(bytes, 4);
  const std::uint32_t size = boxU32(bytes, 0);
  if (size == 1) {
    if (bytes.size() < 16) return std::nullopt;
    h.headerSize = 16;
    h.size = be64(bytes, 8);
  } else if (size == 0) {
    h.size = room;
  } else {
    h.size = size;
  }
  if (h.size < h.headerSize) return std::nullopt;
  return h;
}

bool plausibleBoxType(std::uint32_t type) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    const unsigned c = (type >> shift) & 0xFF;
    const bool fits = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == ' ' || c == 0xA9;
    if (!fits) return false;
  }
  return true;
}

// With a common size the index is not checked at all; with a table, an index past its end counts
// as 0 bytes.
std::uint64_t Mp4Track::sampleBytes(std::uint32_t index) const {
  if (sampleSize != 0) return sampleSize;
  return index < sampleSizes.size() ? sampleSizes[index] : 0;
}

std::optional<std::uint32_t> Mp4Track::firstSyncSample() const {
  if (sampleCount == 0) return std::nullopt;
  if (!hasSyncTable) return 0;
  // Numbers outside 1 to sampleCount are skipped rather than taken as a fault: with 10 samples and
  // a table of 0, 12, 5 the answer is 4, the 0-based form of sample 5. The table's own order
  // decides, not the smallest number.
  for (std::uint32_t number : syncSamples) {
    if (number >= 1 && number <= sampleCount) return number - 1;
  }
  return std::nullopt;
}

// One track that cannot be read fails the whole movie.
std::expected<Mp4Movie, std::string> readMovie(ByteView moovPayload) {
  auto boxes = children(moovPayload);
  if (!boxes) return Fault(boxes.error());
  Mp4Movie movie;
  for (const Child& box : *boxes) {
    if (box.type == kMvex) movie.fragmented = true;
    if (box.type != kTrak) continue;
    auto track = readTrack(box.payload);
    if (!track) return Fault(track.error());
    movie.tracks.push_back(std::move(*track));
  }
  // The defaults fragments fall back on.
  for (const Child& box : *boxes) {
    if (box.type != kMvex) continue;
    auto extends = children(box.payload);
    if (!extends) return Fault(extends.error());
    for (const Child& trex : *extends) {
      const std::optional<ByteView> body = fullBody(trex);
      // Other boxes, and a 'trex' too short for its flags field, are passed over without a fault;
      // the track then keeps 0 for both defaults.
      if (trex.type != kTrex || !body || body->size() < 20) continue;
      for (Mp4Track& track : movie.tracks) {
        if (track.id != boxU32(*body, 0)) continue;
        track.fragmentSampleSize = boxU32(*body, 12);
        track.fragmentSampleFlags = boxU32(*body, 16);
      }
    }
  }
  return movie;
}

namespace {

// The payload must hold at least 4 bytes; the callers make sure of that by testing fullBody first.
// Bytes 0, 2, 1 after the version give 0x201.
std::uint32_t fullBoxFlags(const Child& box) {
  return (std::uint32_t{box.payload[1]} << 16) | (box.payload[2] << 8) | box.payload[3];
}

// What a fragment's 'tfhd' says of its track's samples.
struct FragmentHeader {
  // Points into the movie's track vector, so no track may be added or removed while the header is
  // in use.
  Mp4Track* track = nullptr;
  std::uint64_t base = 0;
  std::uint32_t defaultSize = 0;
  std::uint32_t defaultFlags = 0;
};

std::expected<FragmentHeader, std::string> readFragmentHeader(Mp4Movie& movie,
                                                              const std::vector<Child>& parts,
                                                              std::uint64_t moofOffset) {
  const Child* tfhd = first(parts, kTfhd);
  const std::optional<ByteView> header = tfhd ? fullBody(*tfhd) : std::nullopt;
  if (!header || header->size() < 4) return Fault("fragment header cut off");
  const std::uint32_t headerFlags = fullBoxFlags(*tfhd);
  const auto track = std::find_if(movie.tracks.begin(), movie.tracks.end(),
                                  [&](const Mp4Track& t) { return t.id == boxU32(*header, 0); });
  if (track == movie.tracks.end()) return Fault("fragment of a track the index lacks");
  std::size_t at = 4;
  auto field = [&](std::uint32_t flag, std::size_t width, std::uint64_t fallback) {
    if ((headerFlags & flag) == 0) return fallback;
    if (header->size() - at < width) {
      at = header->size() + 1;  // marks the header cut off
      return fallback;
    }
    const std::uint64_t v = width == 8 ? be64(*header, at) : boxU32(*header, at);
    at += width;
    return v;
  };
  FragmentHeader result{.track = &*track};
  // Without an explicit base, data offsets count from the 'moof' box itself (as writers set
  // with their default-base-is-moof flag).
  result.base = field(0x01, 8, moofOffset);
  // Neither the description index nor the default duration is kept. They are read because the
  // fields present follow one another without gaps, and `at` has to move past them to reach the
  // defaults behind.
  field(0x02, 4, 0);
  field(0x08, 4, 0);
  result.defaultSize = static_cast<std::uint32_t>(field(0x10, 4, track->fragmentSampleSize));
  result.defaultFlags = static_cast<std::uint32_t>(field(0x20, 4, track->fragmentSampleFlags));
  if (at > header->size()) return Fault("fragment header cut off");
  return result;
}

// The samples of the index first, as a table of sizes, every one a sync sample unless the
// index says which are, so that the fragments' samples can follow them.
std::expected<void, std::string> tabulateIndexedSamples(Mp4Track& track) {
  if (track.sampleCount > maxFragmentedSamples) return Fault("too many samples");
  if (track.sampleSize != 0) {
    track.sampleSizes.assign(track.sampleCount, track.sampleSize);
    track.sampleSize = 0;
  }
  if (!track.hasSyncTable) {
    for (std::uint32_t n = 1; n <= track.sampleCount; ++n) track.syncSamples.push_back(n);
    track.hasSyncTable = true;
  }
  return {};
}

// Appends one 'trun' run's samples as a chunk of the track; `next` is where the run's data
// begins when the run does not say, and becomes where it ends.
std::expected<void, std::string> addRun(const FragmentHeader& header, const Child& trun,
                                        std::uint64_t& next) {
  Mp4Track& track = *header.track;
  const std::optional<ByteView> run = fullBody(trun);
  if (!run || run->size() < 4) return Fault("fragment run cut off");
  const std::uint32_t flags = fullBoxFlags(trun);
  const std::uint64_t count = boxU32(*run, 0);
  std::size_t p = 4;
  std::uint64_t start = next;
  if (flags & 0x01) {
    if (run->size() - p < 4) return Fault("fragment run cut off");
    // The offset is signed and may point before the base. Going through int32 first extends the
    // sign, so 0xFFFFFFFC counts as -4 and not as nearly 4 GiB.
    start = header.base + static_cast<std::int64_t>(static_cast<std::int32_t>(boxU32(*run, p)));
    p += 4;
  }
  std::optional<std::uint32_t> firstFlags;
  if (flags & 0x04) {
    if (run->size() - p < 4) return Fault("fragment run cut off");
    firstFlags = boxU32(*run, p);
    p += 4;
  }
  const std::size_t perSample = 4u * (((flags & 0x100) != 0) + ((flags & 0x200) != 0) +
                                      ((flags & 0x400) != 0) + ((flags & 0x800) != 0));
  // A run without per-sample fields has no bytes to check its count against; for such a run the
  // limit on samples below is the one bound.
  if (perSample != 0 && count > (run->size() - p) / perSample) {
    return Fault("fragment run cut off");
  }
  // Cannot wrap, since tabulateIndexedSamples and this same test keep sampleCount within the
  // limit. As the checks all come before the loop, a refused run leaves the track as it was.
  if (count > maxFragmentedSamples - track.sampleCount) return Fault("too many samples");
  std::uint64_t bytes = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    // Starts behind the duration when there is one, as the fields keep a fixed order. With
    // duration and size present a sample takes 8 bytes, so the size of sample 2 lies at p + 16 +
    // 4.
    std::size_t q = p + i * perSample + ((flags & 0x100) ? 4 : 0);
    std::uint32_t size = header.defaultSize;
    if (flags & 0x200) {
      size = boxU32(*run, q);
      q += 4;
    }
    // From weakest to strongest: the track's default flags, the run's flags for its first sample,
    // then the sample's own flags.
    std::uint32_t sampleFlags = i == 0 && firstFlags ? *firstFlags : header.defaultFlags;
    if (flags & 0x400) sampleFlags = boxU32(*run, q);
    track.sampleSizes.push_back(size);
    ++track.sampleCount;
    // The count has just been raised, so it is also the 1-based number of this sample.
    if ((sampleFlags & kNonSyncSample) == 0) track.syncSamples.push_back(track.sampleCount);
    bytes += size;
  }
  // A run without samples adds no chunk and leaves `next` alone, even if it gave a data offset.
  if (count == 0) return {};
  track.chunkOffsets.push_back(start);
  const auto chunk = static_cast<std::uint32_t>(track.chunkOffsets.size());
  // An entry holds for all chunks up to the next entry's first, so a new one is needed just where
  // the count changes. Runs of 30, 30 and 12 samples in a track without chunks give the entries
  // {1, 30} and {3, 12}.
  if (track.chunkRuns.empty() || track.chunkRuns.back().samplesPerChunk != count) {
    track.chunkRuns.push_back({chunk, static_cast<std::uint32_t>(count)});
  }
  next = start + bytes;
  return {};
}

}  // namespace

// Stops at the first fault, and what earlier runs added to the movie stays there.
std::expected<void, std::string> addFragment(Mp4Movie& movie, ByteView moofPayload,
                                             std::uint64_t moofOffset) {
  auto boxes = children(moofPayload);
  if (!boxes) return Fault(boxes.error());
  for (const Child& traf : *boxes) {
    if (traf.type != kTraf) continue;
    auto parts = children(traf.payload);
    if (!parts) return Fault(parts.error());
    const auto header = readFragmentHeader(movie, *parts, moofOffset);
    if (!header) return Fault(header.error());
    if (auto tabled = tabulateIndexedSamples(*header->track); !tabled) return tabled;
    // Set once per 'traf' and then carried from run to run, so a run without an offset begins
    // where the one before it ended.
    std::uint64_t next = header->base;
    for (const Child& trun : *parts) {
      if (trun.type != kTrun) continue;
      if (auto added = addRun(*header, trun, next); !added) return added;
    }
  }
  return {};
}

std::expected<void, std::string> forEachChunk(const Mp4Track& track,
                                              const std::function<bool(const Mp4Chunk&)>& visit) {
  const std::uint64_t chunks = track.chunkOffsets.size();
  if (chunks == 0) {
    if (track.sampleCount != 0) return Fault("samples without chunks");
    return {};
  }
  if (track.chunkRuns.empty() || track.chunkRuns.front().firstChunk != 1) {
    return Fault("sample-to-chunk table invalid");
  }
  std::uint64_t sample = 0;
  for (std::size_t r = 0; r < track.chunkRuns.size(); ++r) {
    const Mp4Track::ChunkRun& run = track.chunkRuns[r];
    const std::uint64_t next =
        r + 1 < track.chunkRuns.size() ? track.chunkRuns[r + 1].firstChunk : chunks + 1;
    // Keeps the runs' first chunks strictly rising and within the table, which is what makes the
    // chunkOffsets lookup below valid. For 4 chunks and entries {1, 3} and {3, 2}, the first
    // covers chunks 1 and 2, the second chunks 3 and 4, and the samples come to 3 + 3 + 2 + 2 =
    // 10.
    if (next <= run.firstChunk || next > chunks + 1) return Fault("sample-to-chunk table invalid");
    for (std::uint64_t c = run.firstChunk; c < next; ++c) {
      // The samples counted so far never exceed the table's count, so this cannot overflow.
      if (run.samplesPerChunk > track.sampleCount - sample) {
        return Fault("chunks hold more samples than the table");
      }
      Mp4Chunk chunk;
      chunk.offset = track.chunkOffsets[c - 1];
      chunk.firstSample = static_cast<std::uint32_t>(sample);
      chunk.samples = run.samplesPerChunk;
      if (track.sampleSize != 0) {
        chunk.bytes = std::uint64_t{track.sampleSize} * run.samplesPerChunk;
      } else {
        for (std::uint32_t s = 0; s < run.samplesPerChunk; ++s) {
          chunk.bytes += track.sampleSizes[sample + s];
        }
      }
      sample += run.samplesPerChunk;
      // Stopping early counts as success, and the tables after this chunk are then not checked.
      if (!visit(chunk)) return {};
    }
  }
  if (sample != track.sampleCount) return Fault("chunks hold fewer samples than the table");
  return {};
}

std::expected<std::vector<std::uint64_t>, std::string> sampleOffsets(
    const Mp4Track& track, const std::vector<std::uint32_t>& picks) {
  std::vector<std::uint64_t> offsets;
  offsets.reserve(picks.size());
  std::size_t next = 0;
  auto walked = forEachChunk(track, [&](const Mp4Chunk& chunk) {
    std::uint64_t at = chunk.offset;
    std::uint32_t s = chunk.firstSample;
    // `s` and `at` move forward together and carry over between picks in a chunk, hence the need
    // for ascending picks; a repeated pick gets the same offset again. In a chunk at 1000 whose
    // samples 4, 5 and 6 take 100, 50 and 70 bytes, picks 4 and 6 give 1000 and 1150.
    while (next < picks.size() && picks[next] < chunk.firstSample + chunk.samples) {
      for (; s < picks[next]; ++s) at += track.sampleBytes(s);
      offsets.push_back(at);
      ++next;
    }
    return next < picks.size();
  });
  if (!walked) return Fault(walked.error());
  // Picks beyond the last sample are not reached by the walk and show up here as missing offsets.
  if (offsets.size() != picks.size()) return Fault("sample outside the chunks");
  return offsets;
}

std::vector<ByteView> findBoxesAnywhere(ByteView bytes, const std::vector<std::uint32_t>& types,
                                        std::size_t maxFound) {
  std::vector<ByteView> found;
  // Starts at 4 because the size stands before the type. It moves a single byte at a time, even
  // after a match, so a box inside a found box is found too.
  for (std::size_t at = 4; at + 4 <= bytes.size() && found.size() < maxFound; ++at) {
    const std::uint32_t type = boxU32(bytes, at);
    if (std::find(types.begin(), types.end(), type) == types.end()) continue;
    const std::uint64_t size = boxU32(bytes, at - 4);
    // The special sizes 0 and 1 are refused along with the other small ones, so a box with a
    // 64-bit size is not found.
    if (size < 8 || size > bytes.size() - (at - 4)) continue;
    found.push_back(bytes.subspan(at + 4, size - 8));
  }
  return found;
}

}  // namespace vantrel
