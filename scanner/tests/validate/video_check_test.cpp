// Videos judged from their container: the clips made by ffmpeg (fixtures/images.d/videos.sh),
// intact and damaged, each with its verdict and thumbnail; what is read of a clip; read failures.
#include "validate/video_check.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "fixture_images.h"
#include "scan_state_guard.h"
#include "validate/candidate.h"
#include "validate/candidate_queue.h"
#include "validate/heif_items.h"
#include "validate/image_decoder.h"
#include "validate/item.h"
#include "validate/transport_stream.h"
#include "video_table.h"

namespace vantrel {
namespace {

Bytes readClip(const std::string& name) {
  std::ifstream in(test::fixtureDir() / "videos" / "files" / name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void expectRow(const test::VideoRow& row, const Verdict& v) {
  EXPECT_EQ(v.status, row.status) << row.file;
  EXPECT_TRUE(test::noteMatches(row, v.note)) << row.file << ": " << v.note;
  if (row.thumbnailWidth == 0) {
    EXPECT_TRUE(v.thumbnail.empty()) << row.file;
    return;
  }
  ASSERT_FALSE(v.thumbnail.empty()) << row.file;
  Result<Image> thumbnail = decodeJPEG(v.thumbnail);
  ASSERT_TRUE(thumbnail.has_value()) << row.file;
  EXPECT_EQ(thumbnail->width, row.thumbnailWidth) << row.file;
  EXPECT_EQ(thumbnail->height, row.thumbnailHeight) << row.file;
}

TEST(VideoCheck, ClipsMadeByTheirEncodersIntactAndDamaged) {
  for (const test::VideoRow& row : test::videoTable()) {
    const Bytes data = readClip(row.file);
    ASSERT_FALSE(data.empty()) << row.file << " missing from the fixtures";
    Result<Verdict> v = checkVideo(relevantName(row.file).ext, memoryRanges(data));
    ASSERT_TRUE(v.has_value()) << row.file;
    expectRow(row, *v);
  }
}

// A clip of 4 GiB and more whose frames lie at its start: its index and a spread of frames are
// read, never the clip.
TEST(VideoCheck, AHugeClipIsReadByItsIndexAndSampledFramesOnly) {
  const Bytes clip = readClip("h264-front.mp4");
  ASSERT_FALSE(clip.empty());
  // After the clip, a 'free' box of 4 GiB with a 64-bit size.
  constexpr std::uint64_t freeSize = 4ull << 30;
  Bytes freeHeader = {0, 0, 0, 1, 'f', 'r', 'e', 'e'};
  for (int shift = 56; shift >= 0; shift -= 8) freeHeader.push_back((freeSize >> shift) & 0xFF);
  std::uint64_t bytesRead = 0;
  std::size_t reads = 0;
  RangeReader huge;
  huge.size = clip.size() + freeSize;
  huge.read = [&](std::uint64_t offset, std::size_t length) -> Result<Bytes> {
    EXPECT_LE(offset + length, huge.size);
    bytesRead += length;
    ++reads;
    Bytes part(length, 0);
    for (std::size_t i = 0; i < length; ++i) {
      const std::uint64_t at = offset + i;
      if (at < clip.size())
        part[i] = clip[at];
      else if (at - clip.size() < freeHeader.size())
        part[i] = freeHeader[at - clip.size()];
    }
    return part;
  };
  Result<Verdict> v = checkVideo(".mp4", huge);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->status, statusLikelyRecoverable);
  EXPECT_EQ(v->note, noteVideoIntact);
  // The index, the 50 frames' headers (all in a few windows of this small clip) and box headers.
  EXPECT_LT(bytesRead, clip.size() + (1u << 20));
  EXPECT_LT(reads, 60u);
}

// A camcorder clip of 4 GiB: its start (where the tables are) and a spread of windows of packets
// are read, never the clip; a read that fails in a window makes it unverifiable.
TEST(VideoCheck, AHugeCamcorderClipIsReadInASpreadOfWindowsOnly) {
  const Bytes clip = readClip("h264.m2ts");
  ASSERT_FALSE(clip.empty());
  constexpr std::uint64_t packet = 192;
  // After the clip, null packets (PID 0x1FFF, payload only) to 4 GiB in whole aligned units.
  const auto byteAt = [&](std::uint64_t at) -> std::uint8_t {
    if (at < clip.size()) return clip[at];
    const std::uint64_t i = at % packet;
    const std::uint8_t header[] = {0, 0, 0, 0, 0x47, 0x1F, 0xFF,
                                   static_cast<std::uint8_t>(0x10 | ((at / packet) & 0x0F))};
    return i < sizeof header ? header[i] : 0xFF;
  };
  std::uint64_t bytesRead = 0;
  std::size_t reads = 0;
  std::optional<std::uint64_t> failAt;
  RangeReader huge;
  huge.size = (4ull << 30) / alignedUnitBytes * alignedUnitBytes;
  huge.read = [&](std::uint64_t offset, std::size_t length) -> Result<Bytes> {
    EXPECT_LE(offset + length, huge.size);
    if (failAt && offset <= *failAt && *failAt < offset + length) return fail("read error at sector");
    bytesRead += length;
    ++reads;
    Bytes part(length);
    for (std::size_t i = 0; i < length; ++i) part[i] = byteAt(offset + i);
    return part;
  };
  Result<Verdict> v = checkVideo(".m2ts", huge);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->status, statusLikelyRecoverable);
  EXPECT_EQ(v->note, noteTsIntact);
  EXPECT_TRUE(v->thumbnail.empty());
  // The start, 4 MiB looked through for the tables at most, 32 windows of 1024 packets.
  EXPECT_LE(bytesRead, (4u << 20) + 33 * 1024 * packet);
  EXPECT_LE(reads, 40u);

  failAt = huge.size - 100;  // in the last window, which is always read
  v = checkVideo(".m2ts", huge);
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().text(), "read error at sector");
}

// The note says where the stream breaks: videos.sh zeroes 64 KiB from 32 KiB before the middle,
// and the first packet whose sync byte lies there is the first one wrong.
TEST(VideoCheck, ATransportStreamsNoteSaysWhereItsPacketsBreak) {
  const Bytes clip = readClip("h264-zeroed.m2ts");
  ASSERT_FALSE(clip.empty());
  const std::uint64_t zeroedFrom = clip.size() / 2 - (32 << 10);
  const std::uint64_t firstWrong = (zeroedFrom - 4 + 191) / 192 * 192;
  Result<Verdict> v = checkVideo(".m2ts", memoryRanges(clip));
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->note, "文件约 " + std::to_string(firstWrong * 100 / clip.size()) +
                         "% 处的包结构错误（同步字节丢失或包头无效），数据可能已被覆盖");
}

// A failed read is never bytes: the clip cannot be verified, with the read's own error.
class VideoCandidates : public test::FreshScanState {};

TEST_F(VideoCandidates, AReadFailureAnywhereMakesTheClipUnverifiable) {
  const Bytes clip = readClip("hevc.mov");
  ASSERT_FALSE(clip.empty());
  // Fails every read that touches one 4 KiB block: at the start, in the frames, in the index
  // (ffmpeg's index is at the end).
  for (std::uint64_t bad :
       {std::uint64_t{0}, std::uint64_t{clip.size() / 2}, std::uint64_t{clip.size() - 100}}) {
    SCOPED_TRACE(bad);
    RangeReader failing;
    failing.size = clip.size();
    const RangeReader inMemory = memoryRanges(clip);
    failing.read = [&](std::uint64_t offset, std::size_t length) -> Result<Bytes> {
      const std::uint64_t block = bad / 4096 * 4096;
      if (offset < block + 4096 && offset + length > block) return fail("read error at sector");
      return inMemory.read(offset, length);
    };
    Result<Verdict> v = checkVideo(".mov", failing);
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().text(), "read error at sector");

    std::vector<Item> items;
    int previews = 0;
    recordCandidate("hevc.mov", clip.size(), "note", {}, items, previews, report(), failing);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].Status, statusCannotVerify);
    EXPECT_EQ(items[0].Note, "read error at sector");
  }
}

// The queue reads a video's parts on the walking thread and judges (decodes its thumbnail) on
// a worker: the items come out as judged in place.
TEST_F(VideoCandidates, JudgedOnWorkersAsInPlace) {
  std::vector<Bytes> clips;
  for (const test::VideoRow& row : test::videoTable()) clips.push_back(readClip(row.file));
  std::vector<std::vector<Item>> results;
  for (unsigned workers : {0u, 2u}) {
    std::vector<Item> items;
    int previews = 0;
    {
      CandidateQueue queue(items, previews, report(), workers, false);
      std::size_t i = 0;
      for (const test::VideoRow& row : test::videoTable()) {
        queue.record(row.file, clips[i].size(), "note", {}, memoryRanges(clips[i]));
        ++i;
      }
      queue.finish();
    }
    for (Item& item : items) {
      if (!item.Preview.empty()) item.Preview = "stored";
    }
    results.push_back(std::move(items));
  }
  ASSERT_EQ(results[0].size(), test::videoTable().size());
  EXPECT_EQ(results[0], results[1]);
  // And as the table says.
  std::size_t i = 0;
  for (const test::VideoRow& row : test::videoTable()) {
    EXPECT_EQ(results[0][i].Status, row.status) << row.file;
    EXPECT_EQ(results[0][i].Preview.empty(), row.thumbnailWidth == 0) << row.file;
    EXPECT_EQ(results[0][i].Kind, "视频");
    ++i;
  }
}

// ---- Crafted indexes: hostile counts and sizes are damage, found without reading for them.

Bytes box(const char (&type)[5], const Bytes& payload) {
  const std::uint32_t size = static_cast<std::uint32_t>(8 + payload.size());
  Bytes b = {static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
             static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(type[i]));
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}
Bytes be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A clip: ftyp, moov with one video track of the given tables, mdat of `frames`.
Bytes craftedClip(const Bytes& stsc, const Bytes& stsz, std::uint32_t chunkOffset,
                  const Bytes& frames) {
  Bytes entry(78, 0);
  entry[24] = 0;
  entry[25] = 64;
  entry[27] = 48;
  const Bytes stsd = box("stsd", cat({be32(0), be32(1), box("avc1", entry)}));
  const Bytes stco = box("stco", cat({be32(0), be32(1), be32(chunkOffset)}));
  const Bytes stbl = box("stbl", cat({stsd, stco, box("stsc", stsc), box("stsz", stsz)}));
  const Bytes hdlr = box("hdlr", cat({be32(0), be32(0), {'v', 'i', 'd', 'e'}, be32(0)}));
  const Bytes trak = box("trak", box("mdia", cat({hdlr, box("minf", stbl)})));
  const Bytes ftyp = box("ftyp", cat({{'i', 's', 'o', 'm'}, be32(0)}));
  return cat({ftyp, box("moov", trak), box("mdat", frames)});
}

TEST(VideoCheck, HostileTablesAreDamageWithoutReadingForThem) {
  const Bytes frame = {0, 0, 0, 2, 0x65, 0x88};  // one NAL unit of 2 bytes
  const Bytes oneRun = cat({be32(0), be32(1), be32(1), be32(1), be32(1)});
  // The frames start after ftyp (16), moov (8 + trak) and mdat's header: worked out below.
  auto clipWith = [&](const Bytes& stsc, const Bytes& stsz) {
    const Bytes probe = craftedClip(stsc, stsz, 0, frame);
    const std::uint32_t framesAt = static_cast<std::uint32_t>(probe.size() - frame.size());
    return craftedClip(stsc, stsz, framesAt, frame);
  };
  struct Case {
    const char* what;
    Bytes clip;
    std::string_view status;
    std::string_view note;
  } cases[] = {
      {"one good frame", clipWith(oneRun, cat({be32(0), be32(6), be32(1)})),
       statusLikelyRecoverable, noteVideoIntact},
      {"4 billion samples of 1 byte claimed in one chunk",
       clipWith(cat({be32(0), be32(1), be32(1), be32(0xFFFFFFFF), be32(1)}),
                cat({be32(0), be32(1), be32(0xFFFFFFFF)})),
       statusSuspectedDamaged, noteVideoPastEnd},
      {"a sample size table longer than its box",
       clipWith(oneRun, cat({be32(0), be32(0), be32(0x40000000)})), statusSuspectedDamaged,
       noteVideoIndexBroken},
      {"chunks holding fewer samples than the table",
       clipWith(oneRun, cat({be32(0), be32(6), be32(2)})), statusSuspectedDamaged,
       noteVideoIndexBroken},
      {"a frame whose unit length runs past it", clipWith(oneRun, cat({be32(0), be32(5), be32(1)})),
       statusSuspectedDamaged, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::uint64_t bytesRead = 0;
    const RangeReader inMemory = memoryRanges(c.clip);
    RangeReader counted{c.clip.size(), [&](std::uint64_t offset, std::size_t length) {
                          bytesRead += length;
                          return inMemory.read(offset, length);
                        }};
    Result<Verdict> v = checkVideo(".mp4", counted);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->status, c.status);
    if (c.note.empty()) {
      EXPECT_TRUE(test::framesBrokenNote(v->note)) << v->note;
    } else {
      EXPECT_EQ(v->note, c.note);
    }
    EXPECT_LE(bytesRead, 4 * c.clip.size());
  }
}

}  // namespace
}  // namespace vantrel
