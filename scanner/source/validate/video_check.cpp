/*
 * Judges whether a video clip is whole by walking its container, testing its index and sampling
 * frames across it, and picks a picture for the thumbnail. readVideo chooses the reader by
 * extension; the MP4 and AVI readers take their bytes through one ClipReads, so container walk,
 * index and frames share a single read allowance. Each reader fills a VideoReading with a status,
 * a note and either camera previews or one frame. judgeVideo then decodes that picture without
 * touching the clip, and may still turn the verdict to damaged when the frame fails to decode.
 * Read failures travel as errors, apart from verdicts.
 */
#include "validate/video_check.h"

#include <algorithm>
#include <optional>

#include "validate/avi_chunks.h"
#include "validate/embedded_preview.h"
#include "validate/heif_items.h"
#include "validate/image_decoder.h"
#include "validate/item.h"
#include "validate/mp4_boxes.h"
#include "validate/picture_decoders.h"
#include "validate/thumbnail.h"
#include "validate/transport_stream.h"

namespace vantrel {
namespace {

constexpr auto kFtyp = fourCC("ftyp");
constexpr auto kMoov = fourCC("moov");
constexpr auto kMdat = fourCC("mdat");
constexpr auto kMoof = fourCC("moof");
constexpr auto kUuid = fourCC("uuid");
constexpr auto kVide = fourCC("vide");
constexpr auto kAvc1 = fourCC("avc1");
constexpr auto kAvc3 = fourCC("avc3");
constexpr auto kHvc1 = fourCC("hvc1");
constexpr auto kHev1 = fourCC("hev1");
constexpr auto kJpeg = fourCC("jpeg");
constexpr auto kMjpa = fourCC("mjpa");
constexpr auto kRiff = fourCC("RIFF");
constexpr auto kAvi = fourCC("AVI ");
constexpr auto kAvix = fourCC("AVIX");
constexpr auto kList = fourCC("LIST");
constexpr auto kHdrl = fourCC("hdrl");
constexpr auto kMovi = fourCC("movi");
constexpr auto kIdx1 = fourCC("idx1");
constexpr auto kNcdt = fourCC("ncdt");
constexpr auto kVids = fourCC("vids");

// Boxes at the top of an ISO base media file that a file may start with.
constexpr std::uint32_t kLeadingBoxes[] = {
    kFtyp, kMoov, kMdat, fourCC("free"), fourCC("skip"), fourCC("wide"), fourCC("pnot"), kUuid};
// Where cameras keep their previews, largest kinds first: Nikon 'NCVW' (640x480) and 'NCTH',
// Canon 'THMB' and 'CNTH', QuickTime 'thm ', 'thum' and 'covr'; AVI 'ncvw' and 'ncth' in a
// 'LIST' 'ncdt'.
const std::vector<std::uint32_t> kPreviewBoxes = {fourCC("NCVW"), fourCC("THMB"), fourCC("covr"),
                                                  fourCC("NCTH"), fourCC("CNTH"), fourCC("thm "),
                                                  fourCC("thum")};
const std::vector<std::uint32_t> kAviPreviewChunks = {fourCC("ncvw"), fourCC("ncth")};

// Bounds the walk over MP4 boxes, AVI chunks and 'AVIX' continuations alike, so a file made of
// tiny boxes cannot keep it busy for long.
constexpr std::size_t maxTopLevelBoxes = 256;
// A fragmented clip holds two boxes per fragment, often one fragment a second: an hour's
// recording, read a box header at a time.
constexpr std::size_t maxFragmentedTopLevelBoxes = 8192;
// A top-level 'uuid' box or 'LIST' read whole for the previews it may hold.
constexpr std::size_t maxPreviewSource = 1u << 20;
constexpr std::size_t maxPreviews = 8;
constexpr std::size_t maxPreviewSources = 2;     // boxes or lists read whole for previews
constexpr std::size_t maxFrameBytes = 8u << 20;  // a first frame read for its thumbnail
constexpr std::size_t maxAviHeader = 1u << 20;
// A frame's length fields and markers that lie close together are served by one read; a larger
// frame costs another read only where the check lands outside the bytes held.
constexpr std::size_t checkWindow = 64u << 10;  // frames are checked through reads of this size
constexpr std::size_t maxUnitsPerFrame = 4096;  // no encoder cuts a frame into more NAL units

Verdict verdictOf(std::string_view status, std::string_view note) {
  return {std::string(status), std::string(note), {}};
}

VideoReading reading(std::string_view status, std::string_view note) {
  VideoReading r;
  r.status = std::string(status);
  r.note = std::string(note);
  return r;
}
VideoReading damagedClip(std::string_view note) {
  return reading(statusSuspectedDamaged, note);
}
// For clips these checks cannot judge to the end, such as an unknown codec, an oversized index or
// no video track. It is not a sign of damage, unlike damagedClip.
VideoReading recognisedClip(std::string_view note) {
  return reading(statusFormatRecognised, note);
}

// The caller must supply at least `width` bytes, and `width` may be at most 8 before high bytes
// are shifted out. The bytes 00 00 01 02 with width 4 give 1 * 256 + 2 = 258.
std::uint64_t bigEndian(ByteView b, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v = (v << 8) | b[i];
  return v;
}

// The clip's reads, each clipped to the recorded size, and all of them counted: past
// maxVideoReadBytes nothing more is read and the checks go on with what they have.
class ClipReads {
 public:
  explicit ClipReads(const RangeReader& file) : file_(file) {}
  std::uint64_t size() const { return file_.size; }
  // `spent_` never passes maxVideoReadBytes, because read() adds to it only after this test, so
  // the subtraction cannot wrap.
  bool affords(std::uint64_t length) const { return length <= maxVideoReadBytes - spent_; }
  Result<Bytes> read(std::uint64_t offset, std::uint64_t length) {
    // Empty bytes mean either an offset past the end or a spent allowance. A caller that must tell
    // these apart, or that would take empty data for damage, asks affords() first.
    if (offset >= file_.size) return Bytes{};
    length = std::min(length, file_.size - offset);
    if (!affords(length)) return Bytes{};
    // Counted before the read, so a read that fails has used up its share too.
    spent_ += length;
    return file_.read(offset, static_cast<std::size_t>(length));
  }

 private:
  const RangeReader& file_;
  std::uint64_t spent_ = 0;
};

// `unchecked` means the bytes could not be had within the allowance. Callers stop sampling on it
// and do not count the frame, so that a limit of ours is never reported as damage.
enum class FrameCheck { holds, broken, unchecked };

// A frame read a window at a time, for checks that look at a few places of it.
class FrameWindow {
 public:
  FrameWindow(ClipReads& reads, std::uint64_t start, std::uint64_t size)
      : reads_(reads), start_(start), size_(size) {}
  // `length` bytes at `at` within the frame (the caller keeps them inside it); nothing when the
  // clip's read allowance is spent.
  Result<std::optional<ByteView>> at(std::uint64_t at, std::size_t length) {
    // Served from the held bytes when the whole range lies in them. Otherwise the window moves to
    // start at `at`, which suits checks that mostly step forward: after a unit of 200000 bytes the
    // next header lies beyond a 64 KiB window and one new read fetches it, skipping what lies
    // between.
    if (at < heldAt_ || at + length > heldAt_ + held_.size()) {
      const std::uint64_t want =
          std::max<std::uint64_t>(length, std::min<std::uint64_t>(checkWindow, size_ - at));
      // Asked before reading so that the bytes already held stay in place when the allowance is
      // spent.
      if (!reads_.affords(want)) return std::nullopt;
      Result<Bytes> bytes = reads_.read(start_ + at, want);
      if (!bytes) return fail(bytes.error());
      held_ = std::move(*bytes);
      heldAt_ = at;
      // A read that came back shorter than needed also counts as nothing to look at, not as a
      // broken frame.
      if (held_.size() < length) return std::nullopt;
    }
    // The view points into `held_`: the next call may replace those bytes, so callers finish with
    // one view before asking for another.
    return ByteView(held_).subspan(static_cast<std::size_t>(at - heldAt_), length);
  }

 private:
  ClipReads& reads_;
  std::uint64_t start_;
  std::uint64_t size_;
  Bytes held_;
  std::uint64_t heldAt_ = 0;
};

// H.264 and HEVC in MP4: the frame is NAL units, each after a big-endian length, filling it
// exactly; every unit's header has its forbidden bit clear (and for HEVC a temporal id).
Result<FrameCheck> checkLengthPrefixedUnits(ClipReads& reads, std::uint64_t start,
                                            std::uint64_t size, std::size_t lengthSize, bool hevc) {
  FrameWindow frame(reads, start, size);
  // The length field and the unit's header, one byte for H.264 and two for HEVC, are fetched
  // together. As a unit has at least its header, fewer bytes left than this cannot hold one.
  const std::size_t look = lengthSize + (hevc ? 2 : 1);
  std::uint64_t at = 0;
  // Steps from length to length without reading the units' contents. In a 20-byte frame with
  // 4-byte lengths, a first length of 6 moves `at` to 10 and a second of 6 to 20, which ends the
  // loop as `holds`; a second length of 7 would exceed the 20 - 10 - 4 = 6 bytes left and is
  // broken.
  for (std::size_t units = 0; at < size; ++units) {
    if (units == maxUnitsPerFrame || size - at < look) return FrameCheck::broken;
    Result<std::optional<ByteView>> head = frame.at(at, look);
    if (!head) return fail(head.error());
    if (!*head) return FrameCheck::unchecked;
    const ByteView h = **head;
    const std::uint64_t length = bigEndian(h, lengthSize);
    // The test above left more than `lengthSize` bytes, so the subtraction cannot wrap. Refusing a
    // zero length also refuses a run of zero bytes, which would otherwise read as a chain of empty
    // units.
    if (length == 0 || length > size - at - lengthSize) return FrameCheck::broken;
    if ((h[lengthSize] & 0x80) != 0) return FrameCheck::broken;
    // The low three bits of the second header byte hold the temporal id plus one, so zero is not
    // allowed there.
    if (hevc && (h[lengthSize + 1] & 0x07) == 0) return FrameCheck::broken;
    at += lengthSize + length;
  }
  return FrameCheck::holds;
}

// A Motion-JPEG frame: a start-of-image marker at its start and an end-of-image marker near its
// end, followed by nothing but padding.
Result<FrameCheck> checkJpegFrame(ClipReads& reads, std::uint64_t start, std::uint64_t size) {
  if (size < 4) return FrameCheck::broken;
  FrameWindow frame(reads, start, size);
  Result<std::optional<ByteView>> head = frame.at(0, 2);
  if (!head) return fail(head.error());
  if (!*head) return FrameCheck::unchecked;
  if ((**head)[0] != 0xFF || (**head)[1] != 0xD8) return FrameCheck::broken;
  // At most the last 256 bytes, and never the two of the start marker: a 4-byte frame leaves a
  // tail of 2, just enough for the end marker.
  const std::size_t tailLength = static_cast<std::size_t>(std::min<std::uint64_t>(size - 2, 256));
  Result<std::optional<ByteView>> tail = frame.at(size - tailLength, tailLength);
  if (!tail) return fail(tail.error());
  if (!*tail) return FrameCheck::unchecked;
  const ByteView t = **tail;
  // Goes backwards from the last byte, passing over 00 and FF as padding. A tail ending FF D9 00
  // 00 holds on the third step; one ending FF D9 00 41 is broken at once, since 41 is neither
  // padding nor part of the marker. Padding that fills the whole tail also ends as broken.
  for (std::size_t i = t.size(); i-- > 1;) {
    if (t[i - 1] == 0xFF && t[i] == 0xD9) return FrameCheck::holds;
    if (t[i] != 0x00 && t[i] != 0xFF) return FrameCheck::broken;
  }
  return FrameCheck::broken;
}

// H.264 in AVI: the frame starts with an Annex B start code.
Result<FrameCheck> checkStartCode(ClipReads& reads, std::uint64_t start, std::uint64_t size) {
  if (size < 4) return FrameCheck::broken;
  FrameWindow frame(reads, start, size);
  Result<std::optional<ByteView>> head = frame.at(0, 4);
  if (!head) return fail(head.error());
  if (!*head) return FrameCheck::unchecked;
  const ByteView h = **head;
  // Accepts the three-byte code 00 00 01 and the four-byte 00 00 00 01. Only the frame's first
  // bytes are looked at, so damage further in does not show here.
  const bool code = h[0] == 0 && h[1] == 0 && (h[2] == 1 || (h[2] == 0 && h[3] == 1));
  return code ? FrameCheck::holds : FrameCheck::broken;
}

// `count` indexes spread evenly over [0, total), the first and the last included.
std::vector<std::uint32_t> spread(std::uint32_t total, std::size_t count) {
  std::vector<std::uint32_t> picks;
  if (total == 0) return picks;
  // With no more picks than indexes, each step is at least 1 and no index repeats. For a total of
  // 10 and a count of 4 the picks are i * 9 / 3, that is 0, 3, 6 and 9; a total of 3 gives 0, 1
  // and 2. The single pick is handled apart because n - 1 would divide by zero.
  const std::uint64_t n = std::min<std::uint64_t>(count, total);
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t pick = n == 1 ? 0 : i * (total - 1) / (n - 1);
    if (picks.empty() || picks.back() != pick) picks.push_back(static_cast<std::uint32_t>(pick));
  }
  return picks;
}

// Makes a code from the file fit to show in a note: the top byte is the first character, anything
// outside printable ASCII becomes '?', and trailing spaces go, so "AVI " gives "AVI".
std::string fourCCText(std::uint32_t code) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>((code >> shift) & 0xFF);
    text.push_back(c >= 0x20 && c < 0x7F ? c : '?');
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The verdict once every place was checked and `checked` frames were read, `broken` of them wrong.
VideoReading framesVerdict(std::size_t checked, std::size_t broken) {
  // One broken frame among those sampled is enough to call the clip damaged.
  if (broken > 0) return damagedClip(noteVideoFramesBroken(checked, broken));
  return reading(statusLikelyRecoverable, noteVideoIntact);
}

// Copies the previews, since the views point into buffers that the readers drop soon after. The
// limit holds over repeated calls on the same reading, and `picture` changes only when there is
// something to show.
void keepPreviews(VideoReading& r, const std::vector<ByteView>& found) {
  for (ByteView p : found) {
    if (r.previews.size() == maxPreviews) break;
    r.previews.emplace_back(p.begin(), p.end());
  }
  if (!r.previews.empty()) r.picture = VideoReading::Picture::preview;
}

// ---- MP4 and MOV ------------------------------------------------------------------------------

struct TopBox {
  std::uint32_t type = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint32_t headerSize = 0;
  std::uint64_t payloadStart() const { return offset + headerSize; }
  std::uint64_t end() const { return offset + size; }
};

// What the walk found before it stopped. The flags tell why it stopped early, and the boxes listed
// up to then remain usable. find() gives the first box of a type as a pointer into `boxes`, valid
// only while the vector is unchanged.
struct TopLevel {
  std::vector<TopBox> boxes;
  bool cutShort = false;  // the last box runs past the recorded size
  bool broken = false;    // a header that cannot be one
  bool tooMany = false;
  bool fragmented = false;
  const TopBox* find(std::uint32_t type) const {
    for (const TopBox& b : boxes) {
      if (b.type == type) return &b;
    }
    return nullptr;
  }
};

Result<TopLevel> walkTopLevel(ClipReads& reads) {
  TopLevel top;
  std::uint64_t at = 0;
  while (at < reads.size()) {
    // The limit is looked up anew for each box: it rises from 256 to 8192 as soon as a 'moof' has
    // been seen, so a fragmented clip is not stopped by the lower one.
    if (top.boxes.size() == (top.fragmented ? maxFragmentedTopLevelBoxes : maxTopLevelBoxes)) {
      top.tooMany = true;
      break;
    }
    // 16 bytes cover the longest plain box header: 32-bit size, type, and the 64-bit size that may
    // follow.
    Result<Bytes> head = reads.read(at, 16);
    if (!head) return fail(head.error());
    const std::optional<BoxHeader> h = readBoxHeader(*head, reads.size() - at);
    if (!h || !plausibleBoxType(h->type)) {
      top.broken = true;
      break;
    }
    if (h->size > reads.size() - at) {
      top.cutShort = true;
      // Recorded with the size that is really there, so end() stays inside the file and callers
      // can still see which kind of box was cut.
      top.boxes.push_back({h->type, at, reads.size() - at, h->headerSize});
      break;
    }
    top.boxes.push_back({h->type, at, h->size, h->headerSize});
    at += h->size;
    if (h->type == kMoof) top.fragmented = true;
  }
  return top;
}

// Every chunk of every track inside the file and inside a media data box.
Result<std::optional<std::string_view>> placesFault(const Mp4Movie& movie, const TopLevel& top,
                                                    std::uint64_t fileSize) {
  std::optional<std::string_view> fault;
  for (const Mp4Track& track : movie.tracks) {
    auto walked = forEachChunk(track, [&](const Mp4Chunk& chunk) {
      // Written as a subtraction after the offset test, so that a huge offset or length from a
      // damaged index cannot overflow into a value that passes.
      if (chunk.offset > fileSize || chunk.bytes > fileSize - chunk.offset) {
        fault = noteVideoPastEnd;
        return false;
      }
      // An empty chunk has no data to place, so only its offset has to lie within the file.
      if (chunk.bytes == 0) return true;
      // The chunk must fit whole into one 'mdat' payload. With a box at 100 of size 1000 and an
      // 8-byte header, a chunk may start at 108 and must end by 1100.
      const bool inside = std::any_of(top.boxes.begin(), top.boxes.end(), [&](const TopBox& b) {
        return b.type == kMdat && chunk.offset >= b.payloadStart() &&
               chunk.offset + chunk.bytes <= b.end();
      });
      if (!inside) {
        fault = noteVideoOutsideMdat;
        return false;
      }
      return true;
    });
    if (!walked) return std::optional<std::string_view>(noteVideoIndexBroken);
    if (fault) return fault;
  }
  return std::optional<std::string_view>{};
}

std::size_t nalLengthSize(const Mp4Track& track) {
  const bool hevc = track.codec == kHvc1 || track.codec == kHev1;
  // The low two bits of this byte in the decoder configuration hold the length size minus one: at
  // 21 in 'hvcC', at 4 in 'avcC'. A byte of FF gives 3 + 1 = 4. A configuration too short to hold
  // it falls back to 4.
  const std::size_t at = hevc ? 21 : 4;
  if (track.config.size() <= at) return 4;
  return (track.config[at] & 3) + 1u;
}

// The verdict of the frames `picks` of the video track, at `offsets`, each checked for its
// codec's structure (length-prefixed NAL units, or a JPEG's markers).
Result<VideoReading> checkSampledFrames(ClipReads& reads, const Mp4Track& video,
                                        const std::vector<std::uint32_t>& picks,
                                        const std::vector<std::uint64_t>& offsets, bool nal,
                                        bool hevc) {
  std::size_t checked = 0, broken = 0;
  const std::size_t lengthSize = nalLengthSize(video);
  // `offsets` runs parallel to `picks`, one file offset per picked sample. Samples of zero bytes
  // have no structure to test and stay out of the count given in the note.
  for (std::size_t i = 0; i < picks.size(); ++i) {
    const std::uint64_t size = video.sampleBytes(picks[i]);
    if (size == 0) continue;
    Result<FrameCheck> check =
        nal ? checkLengthPrefixedUnits(reads, offsets[i], size, lengthSize, hevc)
            : checkJpegFrame(reads, offsets[i], size);
    if (!check) return fail(check.error());
    if (*check == FrameCheck::unchecked) break;
    ++checked;
    if (*check == FrameCheck::broken) ++broken;
  }
  return framesVerdict(checked, broken);
}

// Without a camera preview, the first frame where a decoder here reads the codec goes into
// `result` for the thumbnail. An HEVC frame needs the parameter sets of 'hvcC' (at least its 23
// bytes of fields). Fails only when a read fails.
Status keepFirstFrame(ClipReads& reads, const Mp4Track& video, bool jpeg, bool hevc,
                      VideoReading& result) {
  // H.264 clips get no frame here, as no decoder for them is at hand. Each of the early returns
  // below leaves `result` as it was, so a missing thumbnail source never alters the verdict.
  const bool decodable = jpeg || (hevc && video.config.size() >= 23);
  if (!decodable) return {};
  const std::optional<std::uint32_t> key = video.firstSyncSample();
  if (!key) return {};
  auto at = sampleOffsets(video, {*key});
  const std::uint64_t size = video.sampleBytes(*key);
  // The allowance is asked here because read() would return empty bytes instead of an error once
  // it is spent.
  if (!at || size == 0 || size > maxFrameBytes || !reads.affords(size)) return {};
  Result<Bytes> frame = reads.read(at->front(), size);
  if (!frame) return std::unexpected(frame.error());
  if (frame->size() != size) return {};
  result.frame = std::move(*frame);
  result.picture = jpeg ? VideoReading::Picture::jpegFrame : VideoReading::Picture::hevcFrame;
  if (hevc) result.hevcConfig.assign(video.config.begin(), video.config.end());
  result.width = video.width;
  result.height = video.height;
  result.display = video.display;
  return {};
}

Result<VideoReading> readMp4(ClipReads& reads) {
  Result<TopLevel> walked = walkTopLevel(reads);
  if (!walked) return fail(walked.error());
  const TopLevel& top = *walked;
  // An empty list means that not even the first header could be read as a box. Otherwise the first
  // box must be of a kind that opens such files, or a chance match in foreign data would pass.
  if (top.boxes.empty() || std::find(std::begin(kLeadingBoxes), std::end(kLeadingBoxes),
                                     top.boxes.front().type) == std::end(kLeadingBoxes)) {
    return damagedClip(noteVideoNotContainer);
  }
  const TopBox* moov = top.find(kMoov);
  if (moov == nullptr) {
    // Without an index the media data decides the note: with no 'mdat' there is nothing an index
    // could describe, a last box past the end points to a cut file, and whole boxes without 'moov'
    // point to a recording that was never finished.
    if (top.find(kMdat) == nullptr) return damagedClip(noteVideoNoIndex);
    return damagedClip(top.cutShort ? noteVideoCutShort : noteVideoPowerLoss);
  }
  // These faults are settled before the index is read, so a clip whose box chain is broken or cut
  // is reported without previews.
  if (top.cutShort) return damagedClip(noteVideoCutShort);
  if (top.broken) return damagedClip(noteVideoChainBroken);
  if (moov->size - moov->headerSize > maxVideoIndexBytes)
    return recognisedClip(noteVideoIndexTooLarge);

  Result<Bytes> index = reads.read(moov->payloadStart(), moov->size - moov->headerSize);
  if (!index) return fail(index.error());
  VideoReading previews;
  keepPreviews(previews, findBoxesAnywhere(*index, kPreviewBoxes, maxPreviews));
  std::size_t uuidsRead = 0;
  for (const TopBox& box : top.boxes) {
    // Boxes passed over here do not count towards the limit of boxes read, and once previews are
    // found in 'moov' or an earlier box nothing more is read.
    if (box.type != kUuid || box.size > maxPreviewSource || !previews.previews.empty()) continue;
    if (++uuidsRead > maxPreviewSources) break;
    Result<Bytes> bytes = reads.read(box.offset, box.size);
    if (!bytes) return fail(bytes.error());
    keepPreviews(previews, findBoxesAnywhere(*bytes, kPreviewBoxes, maxPreviews));
  }
  // Moves the previews out, so it can be used once on each path through the function. It also
  // overwrites `picture`, which is why keepFirstFrame has to run after it.
  auto withPreviews = [&](VideoReading r) {
    r.picture = previews.picture;
    r.previews = std::move(previews.previews);
    return r;
  };

  std::expected<Mp4Movie, std::string> movie = readMovie(*index);
  if (!movie) return withPreviews(damagedClip(noteVideoIndexBroken));
  // Comes before the placement check: with boxes left unlisted, chunks in a later 'mdat' would
  // look as if they lay outside the media data.
  if (top.tooMany) return withPreviews(recognisedClip(noteVideoTooManyBoxes));
  if (movie->fragmented || top.fragmented) {
    // Each fragment's index ('moof') adds its samples; then they are checked as any other.
    for (const TopBox& box : top.boxes) {
      if (box.type != kMoof) continue;
      // Tested first because a read past the allowance returns empty bytes, which would then be
      // taken for a broken fragment instead of a clip too long to check.
      if (!reads.affords(box.size)) return withPreviews(recognisedClip(noteVideoFragmented));
      Result<Bytes> fragment = reads.read(box.payloadStart(), box.size - box.headerSize);
      if (!fragment) return fail(fragment.error());
      if (!addFragment(*movie, *fragment, box.offset)) {
        return withPreviews(damagedClip(noteVideoIndexBroken));
      }
    }
  }
  // Has to follow the fragments, so that the chunks they add are placed too. It covers every
  // track, so misplaced sound also marks the clip as damaged.
  Result<std::optional<std::string_view>> fault = placesFault(*movie, top, reads.size());
  if (!fault) return fail(fault.error());
  if (*fault) return withPreviews(damagedClip(**fault));

  const auto video =
      std::find_if(movie->tracks.begin(), movie->tracks.end(),
                   [](const Mp4Track& t) { return t.handler == kVide && t.sampleCount > 0; });
  if (video == movie->tracks.end()) return withPreviews(recognisedClip(noteVideoNoVideoTrack));
  const bool nal = video->codec == kAvc1 || video->codec == kAvc3 || video->codec == kHvc1 ||
                   video->codec == kHev1;
  const bool jpeg = video->codec == kJpeg || video->codec == kMjpa;
  const bool hevc = video->codec == kHvc1 || video->codec == kHev1;

  if (!nal && !jpeg) return withPreviews(recognisedClip(noteVideoUnknownCodec(video->codec)));
  const std::vector<std::uint32_t> picks = spread(video->sampleCount, videoSampledFrames);
  auto offsets = sampleOffsets(*video, picks);
  if (!offsets) return withPreviews(damagedClip(noteVideoIndexBroken));
  Result<VideoReading> sampled = checkSampledFrames(reads, *video, picks, *offsets, nal, hevc);
  if (!sampled) return fail(sampled.error());
  VideoReading result = withPreviews(std::move(*sampled));
  // A camera's preview wins over a decoded frame: it saves reading the frame, and judgeVideo then
  // never tests a key frame by decoding it.
  if (result.picture != VideoReading::Picture::none) return result;
  if (Status kept = keepFirstFrame(reads, *video, jpeg, hevc, result); !kept) {
    return fail(kept.error());
  }
  return result;
}

// ---- AVI --------------------------------------------------------------------------------------

struct AviLayout {
  std::uint64_t riffEnd = 0;
  std::optional<Bytes> hdrl;
  std::uint64_t moviListType = 0;  // offset of the 'movi' list type
  std::uint64_t moviEnd = 0;
  bool hasMovi = false;
  std::optional<Bytes> idx1;
  std::vector<Bytes> previewSources;
  bool broken = false;
  bool cutShort = false;
  bool tooMany = false;
  bool indexTooLarge = false;
};

// Collects the parts of the first 'RIFF' chunk that readAvi needs and judges nothing itself. It
// stops at the first chunk that cannot be one and keeps what it has, so the header and previews
// found before a fault remain available.
Result<AviLayout> walkAvi(ClipReads& reads, std::uint64_t riffEnd) {
  AviLayout avi;
  avi.riffEnd = riffEnd;
  // Past "RIFF", the size and "AVI ", four bytes each.
  std::uint64_t at = 12;
  for (std::size_t n = 0; at < riffEnd; ++n) {
    if (n == maxTopLevelBoxes) {
      avi.tooMany = true;
      break;
    }
    if (riffEnd - at < riffHeaderSize) {
      avi.broken = true;
      break;
    }
    // 12 bytes take in the chunk's id and size and, for a 'LIST', the list type after them.
    Result<Bytes> head = reads.read(at, 12);
    if (!head) return fail(head.error());
    const std::optional<RiffChunk> c = readRiffChunk(*head);
    if (!c || !plausibleBoxType(c->id)) {
      avi.broken = true;
      break;
    }
    // The last chunk's pad byte may be left out at the very end.
    if (riffHeaderSize + std::uint64_t{c->size} > riffEnd - at) {
      avi.broken = true;
      break;
    }
    const std::uint64_t data = at + riffHeaderSize;
    const std::uint32_t listType = c->id == kList && head->size() >= 12 ? boxU32(*head, 8) : 0;
    if (listType == kMovi) {
      avi.hasMovi = true;
      avi.moviListType = data;
      if (c->size == 0) {  // never finished: the frames run to the end, nothing follows
        avi.moviEnd = riffEnd;
        break;
      }
      avi.moviEnd = data + c->size;
    } else if (listType == kHdrl && !avi.hdrl && c->size >= 4 && c->size <= maxAviHeader) {
      // The list type is left out here, so the bytes begin with the first chunk inside the header
      // list. The size test above keeps the subtraction from wrapping.
      Result<Bytes> bytes = reads.read(data + 4, c->size - 4);
      if (!bytes) return fail(bytes.error());
      avi.hdrl = std::move(*bytes);
    } else if (listType == kNcdt && avi.previewSources.size() < maxPreviewSources &&
               c->size <= maxPreviewSource) {
      // Unlike 'hdrl', this list is kept with its type in front; aviPreviews begins its walk after
      // it.
      Result<Bytes> bytes = reads.read(data, c->size);
      if (!bytes) return fail(bytes.error());
      avi.previewSources.push_back(std::move(*bytes));
    } else if (c->id == kIdx1 && c->size > maxVideoIndexBytes) {
      avi.indexTooLarge = true;
    } else if (c->id == kIdx1 && !avi.idx1) {
      Result<Bytes> bytes = reads.read(data, c->size);
      if (!bytes) return fail(bytes.error());
      avi.idx1 = std::move(*bytes);
    }
    // Capped at the end of the 'RIFF' chunk, so a last chunk of 5 bytes without its pad byte ends
    // the walk exactly there instead of one byte beyond.
    at += std::min<std::uint64_t>(c->span(), riffEnd - at);
  }
  return avi;
}

// The previews in a 'LIST' 'ncdt': its chunks 'ncvw' and 'ncth', whatever their order.
std::vector<ByteView> aviPreviews(const std::vector<Bytes>& sources) {
  std::vector<ByteView> found;
  // The kind is the outer loop, so the larger previews of all lists come before the small ones of
  // any. The views returned point into `sources`, which must outlive them.
  for (std::uint32_t wanted : kAviPreviewChunks) {
    for (const Bytes& list : sources) {
      for (std::size_t at = 4; list.size() - at >= riffHeaderSize;) {
        const std::optional<RiffChunk> c = readRiffChunk(ByteView(list).subspan(at));
        if (!c || c->size > list.size() - at - riffHeaderSize) break;
        if (c->id == wanted) found.push_back(ByteView(list).subspan(at + riffHeaderSize, c->size));
        at += static_cast<std::size_t>(std::min<std::uint64_t>(c->span(), list.size() - at));
      }
    }
  }
  return found;
}

bool isMotionJpeg(const AviStream& s) {
  // Either field is enough, as a stream may name its codec in the format's compression, in the
  // header's handler, or in both.
  for (std::uint32_t code : {s.compression, s.handler}) {
    if (code == fourCC("MJPG") || code == fourCC("mjpg") || code == fourCC("AVRn") ||
        code == fourCC("dmb1")) {
      return true;
    }
  }
  return false;
}
bool isH264(const AviStream& s) {
  for (std::uint32_t code : {s.compression, s.handler}) {
    if (code == fourCC("H264") || code == fourCC("h264") || code == fourCC("X264") ||
        code == fourCC("x264") || code == fourCC("avc1")) {
      return true;
    }
  }
  return false;
}

// The verdict of a spread of the video stream's frames: each chunk must be where the index
// says, with its id and size, and its data have its codec's structure.
Result<VideoReading> checkAviFrames(ClipReads& reads, const AviStream& video,
                                    const std::vector<const AviIndexEntry*>& frames,
                                    std::uint64_t base) {
  const bool jpeg = isMotionJpeg(video);
  const bool h264 = isH264(video);
  std::size_t checked = 0, broken = 0;
  for (std::uint32_t pick : spread(static_cast<std::uint32_t>(frames.size()), videoSampledFrames)) {
    const AviIndexEntry& e = *frames[pick];
    const std::uint64_t at = base + e.offset;
    // The window starts at the chunk's header, not its data; the codec checks below open windows
    // of their own 8 bytes further on.
    FrameWindow chunk(reads, at, riffHeaderSize + std::uint64_t{e.size});
    Result<std::optional<ByteView>> header = chunk.at(0, riffHeaderSize);
    if (!header) return fail(header.error());
    if (!*header) break;
    const std::optional<RiffChunk> c = readRiffChunk(**header);
    // One mismatch ends the sampling, whatever the codec: when the index and the chunks disagree,
    // the bytes found there cannot be taken for the frame. Clips in codecs unknown here are thus
    // still tested for their chunk headers.
    if (!c || c->id != e.id || c->size != e.size) return damagedClip(noteAviChunkMismatch);
    if (e.size == 0 || (!jpeg && !h264)) continue;
    Result<FrameCheck> check = jpeg ? checkJpegFrame(reads, at + riffHeaderSize, e.size)
                                    : checkStartCode(reads, at + riffHeaderSize, e.size);
    if (!check) return fail(check.error());
    if (*check == FrameCheck::unchecked) break;
    ++checked;
    if (*check == FrameCheck::broken) ++broken;
  }
  return jpeg || h264 ? framesVerdict(checked, broken)
                      : recognisedClip(noteVideoUnknownCodec(video.compression));
}

// Without a camera preview, the first Motion-JPEG frame goes into `result` for the thumbnail.
// Fails only when a read fails.
Status keepFirstAviFrame(ClipReads& reads, const std::vector<const AviIndexEntry*>& frames,
                         std::uint64_t base, VideoReading& result) {
  // Entries of size 0 have no picture in them, so the search goes on to the first with data.
  const auto first = std::find_if(frames.begin(), frames.end(),
                                  [](const AviIndexEntry* e) { return e->size > 0; });
  if (first == frames.end() || (*first)->size > maxFrameBytes || !reads.affords((*first)->size)) {
    return {};
  }
  Result<Bytes> frame = reads.read(base + (*first)->offset + riffHeaderSize, (*first)->size);
  if (!frame) return std::unexpected(frame.error());
  if (frame->size() != (*first)->size) return {};
  result.frame = std::move(*frame);
  result.picture = VideoReading::Picture::jpegFrame;
  return {};
}

Result<VideoReading> readAvi(ClipReads& reads) {
  Result<Bytes> head = reads.read(0, 12);
  if (!head) return fail(head.error());
  if (head->size() < 12 || boxU32(*head, 0) != kRiff || boxU32(*head, 8) != kAvi) {
    return damagedClip(noteVideoNotContainer);
  }
  // A writer that never finished leaves the size it starts with, 0: the file's end holds.
  const std::uint32_t riffSize = le32(*head, 4);
  // The size field leaves out the 8 bytes of id and size: a value of 1000 puts the end at 1008.
  const std::uint64_t riffEnd =
      riffSize == 0 ? reads.size() : riffHeaderSize + std::uint64_t{riffSize};
  if (riffEnd > reads.size()) return damagedClip(noteVideoCutShort);
  // Files over 1 GiB go on in 'RIFF' 'AVIX' chunks, which must fit too.
  for (std::uint64_t at = riffEnd + (riffEnd & 1), n = 0;
       at + 12 <= reads.size() && n < maxTopLevelBoxes; ++n) {
    Result<Bytes> more = reads.read(at, 12);
    if (!more) return fail(more.error());
    // Anything else after the first 'RIFF' is taken as trailing data and ends the search without a
    // fault. Only the extent of each 'AVIX' is tested; its frames are not sampled.
    if (boxU32(*more, 0) != kRiff || boxU32(*more, 8) != kAvix) break;
    const std::uint64_t end = at + riffHeaderSize + le32(*more, 4);
    if (end > reads.size()) return damagedClip(noteVideoCutShort);
    at = end + (end & 1);
  }

  Result<AviLayout> walked = walkAvi(reads, riffEnd);
  if (!walked) return fail(walked.error());
  AviLayout& avi = *walked;
  VideoReading previews;
  keepPreviews(previews, aviPreviews(avi.previewSources));
  // Moves the previews out, so each path may call it once, and keepFirstAviFrame has to come after
  // it.
  auto withPreviews = [&](VideoReading r) {
    r.picture = previews.picture;
    r.previews = std::move(previews.previews);
    return r;
  };
  if (!avi.hdrl) return withPreviews(damagedClip(noteAviNoHeader));
  auto streams = readAviStreams(*avi.hdrl);
  if (!streams) return withPreviews(damagedClip(noteAviNoHeader));
  // The header is judged before the faults of the chunk chain, so a clip lacking its header or its
  // frame list gets that more telling note even when the chain is broken as well.
  if (!avi.hasMovi) return withPreviews(damagedClip(noteAviNoMovi));
  if (avi.broken) return withPreviews(damagedClip(noteVideoChainBroken));
  if (avi.tooMany) return withPreviews(recognisedClip(noteVideoTooManyBoxes));
  if (!avi.idx1 && avi.indexTooLarge) return withPreviews(recognisedClip(noteVideoIndexTooLarge));
  if (!avi.idx1) {
    // A stream with an index of its own does not need 'idx1', so its absence is then no damage,
    // only something these checks do not follow.
    const bool openDml = std::any_of(streams->begin(), streams->end(),
                                     [](const AviStream& s) { return s.ownIndex; });
    return withPreviews(openDml ? recognisedClip(noteAviOpenDml) : damagedClip(noteAviNoIndex));
  }

  // Offsets count from the 'movi' list type, or for some writers from the file's start.
  const std::vector<AviIndexEntry> entries = readAviIndex(*avi.idx1);
  // The first entry settles it for all. With the list type at 2048, a first offset of 4 counts
  // from there and gives 2052; a first offset of 2052 is already a file position, so the base is 0
  // and the result is the same.
  const std::uint64_t base =
      !entries.empty() && entries.front().offset >= avi.moviListType ? 0 : avi.moviListType;
  for (const AviIndexEntry& e : entries) {
    const std::uint64_t at = base + e.offset;
    // Each chunk must begin after the 4-byte list type and end, header included, within the list.
    // Entries of all streams are tested before the frames are picked, so every read below starts
    // from an offset known to lie inside 'movi'.
    if (at < avi.moviListType + 4 || at + riffHeaderSize + e.size > avi.moviEnd) {
      return withPreviews(damagedClip(noteAviOutsideMovi));
    }
  }

  const auto video = std::find_if(streams->begin(), streams->end(),
                                  [](const AviStream& s) { return s.type == kVids; });
  if (video == streams->end()) return withPreviews(recognisedClip(noteVideoNoVideoTrack));
  // A stream's place in the header is the number its chunks carry: if video comes second, its
  // frames are "01dc" or "01db".
  const int number = static_cast<int>(video - streams->begin());
  std::vector<const AviIndexEntry*> frames;
  for (const AviIndexEntry& e : entries) {
    // "##dc" compressed and "##db" uncompressed frames.
    const std::uint32_t kind = e.id & 0xFFFF;
    if (aviStreamOf(e.id) == number &&
        (kind == (fourCC("00dc") & 0xFFFF) || kind == (fourCC("00db") & 0xFFFF))) {
      frames.push_back(&e);
    }
  }
  if (frames.empty()) return withPreviews(recognisedClip(noteVideoNoVideoTrack));

  Result<VideoReading> sampled = checkAviFrames(reads, *video, frames, base);
  if (!sampled) return fail(sampled.error());
  VideoReading result = withPreviews(std::move(*sampled));
  if (result.picture == VideoReading::Picture::none && isMotionJpeg(*video)) {
    if (Status kept = keepFirstAviFrame(reads, frames, base, result); !kept) {
      return fail(kept.error());
    }
  }
  return result;
}

}  // namespace

std::string noteVideoFramesBroken(std::size_t checked, std::size_t broken) {
  return "抽查的 " + std::to_string(checked) + " 帧中有 " + std::to_string(broken) +
         " 帧结构错误，数据可能已被覆盖";
}

std::string noteVideoUnknownCodec(std::uint32_t codec) {
  return "容器索引完整，但视频编码 " + fourCCText(codec) + " 无法抽查帧内容";
}

bool isVideoExtension(std::string_view ext) {
  // Exact comparison, so the extension must come in lower case with its dot.
  return ext == ".avi" || ext == ".mov" || ext == ".mp4" || isTransportStreamExtension(ext);
}

bool isTransportStreamExtension(std::string_view ext) { return ext == ".mts" || ext == ".m2ts"; }

// Counts the picture data a reading carries until it is judged, not its strings or the containers'
// own overhead.
std::size_t VideoReading::heldBytes() const {
  std::size_t held = frame.size() + hevcConfig.size();
  for (const Bytes& p : previews) held += p.size();
  return held;
}

Result<VideoReading> readVideo(std::string_view ext, const RangeReader& file) {
  if (isTransportStreamExtension(ext)) return readTransportStream(file);
  ClipReads reads(file);
  if (ext == ".avi") return readAvi(reads);
  // Every extension not handled above is read as MP4 or MOV; readMp4 rejects a file that does not
  // start like one.
  return readMp4(reads);
}

Verdict judgeVideo(VideoReading reading) {
  // The strings are moved out at once; below, only the picture fields of `reading` are used.
  Verdict verdict{std::move(reading.status), std::move(reading.note), {}};
  // A verdict that is already damaged keeps its own note, which names the earlier fault. Any other
  // status gives way, even one where the sampled frames held, since their check looks only at
  // structure.
  auto frameDamaged = [&] {
    if (verdict.status != statusSuspectedDamaged) {
      verdict = verdictOf(statusSuspectedDamaged, noteVideoKeyFrameBroken);
    }
  };
  switch (reading.picture) {
    case VideoReading::Picture::none:
      break;
    case VideoReading::Picture::preview:
      // The first preview that decodes is used. If none does, the clip merely goes without a
      // thumbnail, as a preview says nothing about the video data itself.
      for (const Bytes& p : reading.previews) {
        if (std::optional<Bytes> thumbnail = embeddedJPEGThumbnail(p)) {
          verdict.thumbnail = std::move(*thumbnail);
          break;
        }
      }
      break;
    case VideoReading::Picture::jpegFrame: {
      Result<Image> image = decodeCommonImage(".jpg", reading.frame, ImageDetail::thumbnail);
      if (!image) {
        // A picture too large to decode is a limit of ours and leaves the verdict alone; other
        // decoding errors count against the frame.
        if (!isTooLargeToJudge(image.error())) frameDamaged();
        break;
      }
      if (Result<Bytes> thumbnail =
              makeSmallThumbnail(*image, reading.display))
        verdict.thumbnail = std::move(*thumbnail);
      break;
    }
    case VideoReading::Picture::hevcFrame: {
      PictureResult<Bytes> thumbnail =
          hevcFrameThumbnail(reading.hevcConfig, reading.frame, reading.width, reading.height,
                             reading.display);
      if (thumbnail) {
        verdict.thumbnail = std::move(*thumbnail);
      } else if (!thumbnail.error().unsupported && !thumbnail.error().tooLarge) {
        frameDamaged();
      }
      break;
    }
  }
  return verdict;
}

// Fails only when the clip could not be read; damage of any kind comes back as a verdict.
Result<Verdict> checkVideo(std::string_view ext, const RangeReader& file) {
  Result<VideoReading> read = readVideo(ext, file);
  if (!read) return fail(read.error());
  return judgeVideo(std::move(*read));
}

}  // namespace vantrel
