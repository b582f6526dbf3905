// Pictures judged whole (fixtures/images.d/pictures_whole.sh): the alpha picture of a HEIC or
// AVIF, every picture of a HEIC of three, BigTIFF, float TIFF samples, and thumbnails shown the
// way a viewer shows the picture (TIFF orientation, transparency on black). Then claimed sizes
// no decode may allocate for, and the memory budget the judging threads share.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "fixture_images.h"
#include "image_fixtures.h"
#include "validate/candidate.h"
#include "validate/decode_budget.h"
#include "validate/image_decoder.h"
#include "validate/item.h"
#include "validate/picture_decoders.h"
#include "validate/structure_checks.h"
#include "validate/video_check.h"

namespace vantrel {
namespace {

constexpr std::string_view kDecoded = "图片可完整解码；仅展示低清缩略图，原文件未暴露";
constexpr std::string_view kDamaged = "图片无法完整解码，数据可能已被覆盖";

Bytes readFixture(const std::string& name) {
  std::ifstream in(test::fixtureDir() / "pictures_whole" / "files" / name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Verdict judge(const std::string& name) {
  const Bytes data = readFixture(name);
  EXPECT_FALSE(data.empty()) << name << " missing from the fixtures";
  return validateRecoveredData(relevantName(name).ext, data);
}

struct Rgb {
  int r, g, b;
};
// The thumbnail's pixel at (fx, fy), fractions of its width and height.
Rgb pixelAt(const Image& image, double fx, double fy) {
  const int x = std::clamp(static_cast<int>(fx * image.width), 0, image.width - 1);
  const int y = std::clamp(static_cast<int>(fy * image.height), 0, image.height - 1);
  const std::uint8_t* p = &image.rgba[image.offset(x, y)];
  return {p[0], p[1], p[2]};
}
bool dark(Rgb c) {
  return c.r < 40 && c.g < 40 && c.b < 40;
}

TEST(PicturesWhole, EveryPictureAndItsAlphaAreJudged) {
  const struct {
    const char* file;
    std::string_view status;
    std::string_view note;
  } rows[] = {
      {"sticker.heic", statusLikelyRecoverable, kDecoded},
      {"sticker-alpha-random.heic", statusSuspectedDamaged,
       "图片的透明度图层无法完整解码，数据可能已被覆盖"},
      {"sticker-alpha-cut.heic", statusSuspectedDamaged,
       "图片的透明度图层无法完整解码，数据可能已被覆盖"},
      {"sticker.avif", statusLikelyRecoverable, kDecoded},
      {"sticker-alpha-random.avif", statusSuspectedDamaged,
       "图片的透明度图层无法完整解码，数据可能已被覆盖"},
      // Three pictures: the note names the damaged one.
      {"three.heic", statusLikelyRecoverable, kDecoded},
      {"three-cut70.heic", statusSuspectedDamaged,
       "共 3 张图像，第 2 张图像无法完整解码，数据可能已被覆盖"},
      {"three-second-overwritten.heic", statusSuspectedDamaged,
       "共 3 张图像，第 2 张图像无法完整解码，数据可能已被覆盖"},
      {"three-third-overwritten.heic", statusSuspectedDamaged,
       "共 3 张图像，第 3 张图像无法完整解码，数据可能已被覆盖"},
      {"bigtiff.tif", statusLikelyRecoverable, kDecoded},
      {"bigtiff-truncated.tif", statusSuspectedDamaged, kDamaged},
      {"float.tif", statusLikelyRecoverable, kDecoded},
      {"float-truncated.tif", statusSuspectedDamaged, kDamaged},
  };
  for (const auto& row : rows) {
    const Verdict v = judge(row.file);
    EXPECT_EQ(v.status, row.status) << row.file;
    EXPECT_EQ(v.note, row.note) << row.file;
    EXPECT_EQ(v.thumbnail.empty(), row.status != statusLikelyRecoverable) << row.file;
  }
}

// The float TIFF and the BigTIFF hold the same picture: their thumbnails match (float samples
// 0 to 1 read as black to white, not as integers).
TEST(PicturesWhole, FloatSamplesShowThePicture) {
  Result<Image> floats = decodeJPEG(judge("float.tif").thumbnail);
  Result<Image> integers = decodeJPEG(judge("bigtiff.tif").thumbnail);
  ASSERT_TRUE(floats.has_value());
  ASSERT_TRUE(integers.has_value());
  ASSERT_EQ(floats->rgba.size(), integers->rgba.size());
  long long difference = 0;
  for (std::size_t i = 0; i < floats->rgba.size(); ++i) {
    difference += std::abs(floats->rgba[i] - integers->rgba[i]);
  }
  EXPECT_LT(difference / static_cast<long long>(floats->rgba.size()), 6);
}

// The sticker is a photo inside an opaque ellipse on a transparent ground: the thumbnail shows
// the ground black and the photo in the middle.
TEST(PicturesWhole, TransparencyShowsOnBlack) {
  for (const char* file : {"sticker.heic", "sticker.avif"}) {
    const Verdict v = judge(file);
    Result<Image> thumbnail = decodeJPEG(v.thumbnail);
    ASSERT_TRUE(thumbnail.has_value()) << file;
    EXPECT_EQ(thumbnail->width, 160) << file;
    EXPECT_EQ(thumbnail->height, 120) << file;
    for (auto [fx, fy] : {std::pair{0.02, 0.02}, {0.98, 0.02}, {0.02, 0.98}, {0.98, 0.98}}) {
      EXPECT_TRUE(dark(pixelAt(*thumbnail, fx, fy))) << file << " at " << fx << "," << fy;
    }
    EXPECT_FALSE(dark(pixelAt(*thumbnail, 0.5, 0.5)) && dark(pixelAt(*thumbnail, 0.4, 0.5)) &&
                 dark(pixelAt(*thumbnail, 0.6, 0.5)))
        << file;
  }
}

// The stored picture is 300x200 in four quarters, red and green over blue and white (the TIFFs
// in strips of 8 rows). Each orientation shows those quarters at other corners; 5 to 8 show it
// 200x300.
TEST(PicturesWhole, TheRecordedOrientationTurnsTheWholePicture) {
  enum Quarter { red, green, blue, white };
  const Rgb colours[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  const struct {
    const char* file;
    Quarter topLeft, topRight, bottomLeft, bottomRight;
  } rows[] = {
      {"orientation-1.tif", red, green, blue, white},
      {"orientation-2.tif", green, red, white, blue},
      {"orientation-3.tif", white, blue, green, red},
      {"orientation-4.tif", blue, white, red, green},
      {"orientation-5.tif", red, blue, green, white},
      {"orientation-6.tif", blue, red, white, green},
      {"orientation-7.tif", white, green, blue, red},
      {"orientation-8.tif", green, white, red, blue},
      {"orientation-6-tiled.tif", blue, red, white, green},
      // A camera's JPEG turned by its Exif segment; RAW previews by the RAW's first IFD or by
      // the preview's own Exif segment.
      {"orientation-1.jpg", red, green, blue, white},
      {"orientation-2.jpg", green, red, white, blue},
      {"orientation-3.jpg", white, blue, green, red},
      {"orientation-4.jpg", blue, white, red, green},
      {"orientation-5.jpg", red, blue, green, white},
      {"orientation-6.jpg", blue, red, white, green},
      {"orientation-7.jpg", white, green, blue, red},
      {"orientation-8.jpg", green, white, red, blue},
      {"orientation-6.nef", blue, red, white, green},
      {"orientation-6.raf", blue, red, white, green},
  };
  for (const auto& row : rows) {
    const Verdict v = judge(row.file);
    ASSERT_EQ(v.status, statusLikelyRecoverable) << row.file;
    Result<Image> thumbnail = decodeJPEG(v.thumbnail);
    ASSERT_TRUE(thumbnail.has_value()) << row.file;
    const bool sideways = std::string_view(row.file).find_first_of("5678") == 12;
    EXPECT_EQ(thumbnail->width, sideways ? 100 : 150) << row.file;
    EXPECT_EQ(thumbnail->height, sideways ? 150 : 100) << row.file;
    const std::pair<std::pair<double, double>, Quarter> corners[] = {{{0.1, 0.1}, row.topLeft},
                                                                     {{0.9, 0.1}, row.topRight},
                                                                     {{0.1, 0.9}, row.bottomLeft},
                                                                     {{0.9, 0.9}, row.bottomRight}};
    for (const auto& [at, quarter] : corners) {
      const Rgb got = pixelAt(*thumbnail, at.first, at.second);
      const Rgb want = colours[quarter];
      EXPECT_NEAR(got.r, want.r, 40) << row.file << " at " << at.first << "," << at.second;
      EXPECT_NEAR(got.g, want.g, 40) << row.file << " at " << at.first << "," << at.second;
      EXPECT_NEAR(got.b, want.b, 40) << row.file << " at " << at.first << "," << at.second;
    }
  }
}

// A clip's frame of 64x48, red in its top-left quarter, is shown as its track's matrix turns it:
// 48x64, the red where ffmpeg's own decoding puts it; or mirrors it: 64x48, the red at the right.
TEST(PicturesWhole, ClipThumbnailsFollowTheTrackMatrix) {
  const struct {
    const char* file;
    double redX, redY;  // where the red quarter shows
    int width, height;
  } rows[] = {
      {"turned-hevc.mp4", 0.25, 0.75, 24, 32},   // a quarter anticlockwise
      {"turned-mjpeg.mov", 0.75, 0.25, 24, 32},  // a quarter clockwise
      {"mirrored-mjpeg.mov", 0.75, 0.25, 32, 24},
  };
  for (const auto& row : rows) {
    const Verdict v = judge(row.file);
    Result<Image> thumbnail = decodeJPEG(v.thumbnail);
    ASSERT_TRUE(thumbnail.has_value()) << row.file << " " << v.status << " " << v.note;
    EXPECT_EQ(thumbnail->width, row.width) << row.file;
    EXPECT_EQ(thumbnail->height, row.height) << row.file;
    const Rgb red = pixelAt(*thumbnail, row.redX, row.redY);
    const Rgb blue = pixelAt(*thumbnail, 1 - row.redX, 1 - row.redY);
    EXPECT_GT(red.r, 200) << row.file;
    EXPECT_LT(red.b, 60) << row.file;
    EXPECT_GT(blue.b, 200) << row.file;
    EXPECT_LT(blue.r, 60) << row.file;
  }
}

// Fragmented clips are checked as indexed ones: every sample of every fragment inside the file
// and its media data, a spread of frames read, the first HEVC frame made the thumbnail. 16 KiB
// of other data over the middle breaks sampled frames; a cut file shows in its box chain.
TEST(PicturesWhole, FragmentedClipsAreCheckedLikeIndexedOnes) {
  const struct {
    const char* file;
    std::string_view status;
    bool thumbnail;
  } rows[] = {
      {"fragmented-h264.mp4", statusLikelyRecoverable, false},
      {"fragmented-h264-truncated.mp4", statusSuspectedDamaged, false},
      {"fragmented-h264-overwritten.mp4", statusSuspectedDamaged, false},
      {"fragmented-hevc.mp4", statusLikelyRecoverable, true},
      {"fragmented-hevc-truncated.mp4", statusSuspectedDamaged, false},
      {"fragmented-hevc-overwritten.mp4", statusSuspectedDamaged, true},
      // 300 fragments (two boxes each): judged, not only recognised.
      {"fragmented-many.mp4", statusLikelyRecoverable, false},
      {"fragmented-many-truncated.mp4", statusSuspectedDamaged, false},
      {"fragmented-many-overwritten.mp4", statusSuspectedDamaged, false},
  };
  for (const auto& row : rows) {
    const Verdict v = judge(row.file);
    EXPECT_EQ(v.status, row.status) << row.file << " " << v.note;
    if (row.status == statusLikelyRecoverable) {
      EXPECT_EQ(v.note, noteVideoIntact) << row.file;
    }
    EXPECT_EQ(!v.thumbnail.empty(), row.thumbnail) << row.file;
  }
}

// A WebP's header claims 16383x16383 in a few bytes (the fuzz target's out-of-memory input was
// of this kind): decoding it would take gigabytes, so it is refused before anything is
// allocated, as unverifiable, and the note says why.
Bytes claimingWebP(bool animated) {
  Bytes b;
  auto put = [&](std::string_view s) { b.insert(b.end(), s.begin(), s.end()); };
  auto le = [&](std::uint32_t v, int width) {
    for (int i = 0; i < width; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  put("RIFF");
  le(30, 4);  // what follows: "WEBP", the VP8X chunk (18), an empty chunk header (8)
  put("WEBP");
  put("VP8X");
  le(10, 4);
  le(animated ? 0x02 : 0x10, 4);  // flags: animation, or alpha
  le(16382, 3);                   // canvas width - 1
  le(16382, 3);                   // canvas height - 1
  put(animated ? "ANIM" : "VP8L");
  le(0, 4);
  return b;
}

TEST(PicturesWhole, ClaimedCanvasPastTheBudgetIsUnverifiable) {
  for (bool animated : {true, false}) {
    const Bytes webp = claimingWebP(animated);
    ASSERT_EQ(webp.size(), 38u);
    const Verdict v = validateRecoveredData(".webp", webp);
    EXPECT_EQ(v.status, statusCannotVerify) << animated;
    EXPECT_NE(v.note.find("16383×16383"), std::string::npos) << v.note;
    EXPECT_TRUE(v.thumbnail.empty());
    EXPECT_EQ(pictureDecodeBudget().inUse(), 0u);
  }
}

// The common formats reserve their raster the same way: a PNG claiming 20000x20000 (1.6 GB of
// raster) over 64x64 pixels of data is refused before a row is decoded.
TEST(PicturesWhole, CommonFormatClaimPastTheBudgetIsUnverifiable) {
  Bytes png = test::makePNG(64, 64);
  const std::size_t ihdr = test::findPngChunk(png, "IHDR");  // at the chunk's length field
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) png[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  };
  put(ihdr + 8, 20000);
  put(ihdr + 12, 20000);
  put(ihdr + 8 + 13, static_cast<std::uint32_t>(crc32(0, png.data() + ihdr + 4, 4 + 13)));
  const Verdict v = validateRecoveredData(".png", png);
  EXPECT_EQ(v.status, statusCannotVerify);
  EXPECT_NE(v.note.find("20000×20000"), std::string::npos) << v.note;
  EXPECT_EQ(pictureDecodeBudget().inUse(), 0u);
}

// Threads reserving more together than the budget holds: each waits for its share, none is
// refused, and what is held at once never exceeds the budget. A request larger than the whole
// budget is refused at once.
TEST(DecodeBudget, ThreadsTogetherStayWithinIt) {
  DecodeBudget budget(100);
  EXPECT_FALSE(budget.reserve(101).has_value());
  std::atomic<int> granted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        std::optional<DecodeBudget::Reservation> r = budget.reserve(30 + (t * 7 + i) % 41);
        if (r) ++granted;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(granted.load(), 8 * 200);
  EXPECT_LE(budget.peak(), 100u);
  EXPECT_EQ(budget.inUse(), 0u);

  // A request that does not fit is granted once the holder lets go, never beside it.
  std::optional<DecodeBudget::Reservation> held = budget.reserve(60);
  ASSERT_TRUE(held.has_value());
  std::uint64_t inUseWhenGranted = 0;
  std::thread waiter([&] {
    std::optional<DecodeBudget::Reservation> r = budget.reserve(50);
    inUseWhenGranted = budget.inUse();
  });
  held.reset();
  waiter.join();
  EXPECT_EQ(inUseWhenGranted, 50u);
}

}  // namespace
}  // namespace vantrel
