// Thumbnail sizes, point sampling, JPEG quality and the embedded-preview search.
#include "validate/thumbnail.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
// jpeglib.h uses size_t and FILE without declaring them.
#include <jpeglib.h>

#include "image_fixtures.h"
#include "validate/embedded_preview.h"
#include "validate/image_decoder.h"

namespace vantrel {
namespace {

Image solid(int width, int height) {
  Image image;
  image.width = width;
  image.height = height;
  image.rgba.assign(image.offset(0, height), 255);
  return image;
}

TEST(ThumbnailSize, FollowsTheWorkedSizes) {
  struct Case {
    int width, height;
    ThumbnailSize expected;
  };
  const Case cases[] = {
      {4000, 3000, {320, 240}},
      {640, 480, {320, 240}},
      {6000, 4000, {320, 213}},
      {3000, 4000, {180, 240}},
      {1920, 1080, {320, 180}},
      {100, 50, {50, 25}},
      {8, 8, {4, 4}},
      {1, 1, {1, 1}},
      {1620, 1080, {320, 213}},
      {50000, 8, {320, 1}},
      // 240 / 50000 in double precision times 50000 is just below 240, and truncation keeps 239.
      {3, 50000, {1, 239}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(thumbnailSize(c.width, c.height), c.expected) << c.width << "x" << c.height;
  }
}

TEST(MakeSmallThumbnail, GivesAJpegOfTheThumbnailSize) {
  for (auto [w, h] : {std::pair{100, 50}, std::pair{8, 8}, std::pair{640, 480}, std::pair{1, 1}}) {
    Result<Bytes> thumbnail = makeSmallThumbnail(solid(w, h));
    ASSERT_TRUE(thumbnail) << thumbnail.error().text();
    Result<Image> decoded = decodeJPEG(*thumbnail);
    const ThumbnailSize expected = thumbnailSize(w, h);
    if (expected.width < minImageSide || expected.height < minImageSide) {
      // Too small for the general decoder's limits; check the frame header instead.
      ASSERT_GE(thumbnail->size(), 4u);
      EXPECT_EQ((*thumbnail)[0], 0xFF);
      EXPECT_EQ((*thumbnail)[1], 0xD8);
      continue;
    }
    ASSERT_TRUE(decoded) << decoded.error().text();
    EXPECT_EQ(decoded->width, expected.width);
    EXPECT_EQ(decoded->height, expected.height);
  }
}

TEST(MakeSmallThumbnail, RefusesAnEmptyImage) {
  Result<Bytes> thumbnail = makeSmallThumbnail(Image{});
  ASSERT_FALSE(thumbnail);
  EXPECT_EQ(thumbnail.error().text(), "invalid image size");
}

TEST(MakeSmallThumbnail, SamplesTheSourcePointByPoint) {
  // Left half red, right half blue, top rows of the right half green.
  Image image = solid(64, 64);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      std::uint8_t* p = &image.rgba[image.offset(x, y)];
      const bool green = x >= 32 && y < 16;
      p[0] = x < 32 ? 255 : 0;
      p[1] = green ? 255 : 0;
      p[2] = x >= 32 && !green ? 255 : 0;
    }
  }
  Result<Bytes> thumbnail = makeSmallThumbnail(image);
  ASSERT_TRUE(thumbnail);
  Result<Image> small = decodeJPEG(*thumbnail);
  ASSERT_TRUE(small);
  ASSERT_EQ(small->width, 32);
  auto near = [](int value, int expected) { return std::abs(value - expected) < 40; };
  const std::uint8_t* red = &small->rgba[small->offset(4, 20)];
  EXPECT_TRUE(near(red[0], 255) && near(red[1], 0) && near(red[2], 0));
  const std::uint8_t* blue = &small->rgba[small->offset(28, 28)];
  EXPECT_TRUE(near(blue[0], 0) && near(blue[2], 255));
  const std::uint8_t* green = &small->rgba[small->offset(28, 2)];
  EXPECT_TRUE(near(green[1], 255) && near(green[2], 0));
}

TEST(MakeSmallThumbnail, EncodesWithQuality45) {
  Result<Bytes> thumbnail = makeSmallThumbnail(solid(64, 64));
  ASSERT_TRUE(thumbnail);
  jpeg_decompress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, thumbnail->data(), thumbnail->size());
  ASSERT_EQ(jpeg_read_header(&info, TRUE), JPEG_HEADER_OK);
  // The standard luminance table starts 16, 11; quality 45 scales by 5000 / 45 = 111 percent.
  ASSERT_NE(info.quant_tbl_ptrs[0], nullptr);
  EXPECT_EQ(info.quant_tbl_ptrs[0]->quantval[0], (16 * 111 + 50) / 100);
  EXPECT_EQ(info.quant_tbl_ptrs[0]->quantval[1], (11 * 111 + 50) / 100);
  jpeg_destroy_decompress(&info);
}

// A RAW-like file: a TIFF header, filler, then the given JPEGs with filler between them.
Bytes rawLike(std::initializer_list<ByteView> jpegs) {
  Bytes out = test::bytesOf(std::string("II*\0\x08\0\0\0", 8));
  out.resize(out.size() + 300, 0x11);
  for (ByteView jpeg : jpegs) {
    out.insert(out.end(), jpeg.begin(), jpeg.end());
    out.resize(out.size() + 123, 0x22);
  }
  return out;
}

ThumbnailSize sizeOf(const Bytes& jpeg) {
  jpeg_decompress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, jpeg.data(), jpeg.size());
  jpeg_read_header(&info, TRUE);
  ThumbnailSize size{static_cast<int>(info.image_width), static_cast<int>(info.image_height)};
  jpeg_destroy_decompress(&info);
  return size;
}

TEST(EmbeddedPreview, TakesTheLargestDecodableJpeg) {
  const Bytes small = test::makeJPEG(160, 120);
  const Bytes large = test::makeJPEG(1620, 1080, false, 60);
  std::optional<Bytes> thumbnail = embeddedJPEGThumbnail(rawLike({small, large}));
  ASSERT_TRUE(thumbnail);
  EXPECT_EQ(sizeOf(*thumbnail), (ThumbnailSize{320, 213}));
  // The smaller one alone gives its own (80x60) thumbnail.
  std::optional<Bytes> alone = embeddedJPEGThumbnail(rawLike({small}));
  ASSERT_TRUE(alone);
  EXPECT_EQ(sizeOf(*alone), (ThumbnailSize{80, 60}));
}

TEST(EmbeddedPreview, StopsAtTheFirstPreviewOf1600x1200) {
  // Were the search to go on, the later, larger 3000x1000 JPEG would give 320x106.
  const Bytes first = test::makeJPEG(1600, 1200, false, 50);
  const Bytes later = test::makeJPEG(3000, 1000, false, 50);
  std::optional<Bytes> thumbnail = embeddedJPEGThumbnail(rawLike({first, later}));
  ASSERT_TRUE(thumbnail);
  EXPECT_EQ(sizeOf(*thumbnail), (ThumbnailSize{320, 240}));
  // Below 1,920,000 pixels the search goes on to the larger one.
  std::optional<Bytes> onwards =
      embeddedJPEGThumbnail(rawLike({test::makeJPEG(1620, 1080, false, 50), later}));
  ASSERT_TRUE(onwards);
  EXPECT_EQ(sizeOf(*onwards), (ThumbnailSize{320, 106}));
}

TEST(EmbeddedPreview, FindsNothingWithoutACompleteJpeg) {
  const Bytes jpeg = test::makeJPEG(64, 48);
  struct Case {
    const char* what;
    Bytes data;
  };
  const Case cases[] = {
      {"no marker at all", rawLike({})},
      {"start marker without end marker", rawLike({ByteView(jpeg).first(jpeg.size() - 2)})},
      {"truncated JPEG followed by an end marker",
       rawLike({ByteView(jpeg).first(jpeg.size() / 2), test::bytesOf("\xFF\xD9")})},
      {"too short", test::bytesOf("\xFF\xD8\xFF\xD9")},
  };
  for (const Case& c : cases) EXPECT_FALSE(embeddedJPEGThumbnail(c.data)) << c.what;
}

TEST(EmbeddedPreview, TheFirstEndMarkerEndsACandidateEvenInsideAnotherJpeg) {
  // An outer JPEG carrying a small complete JPEG in an APP1 segment, as cameras store their
  // small previews: the first candidate runs from the outer start to the inner end and fails,
  // and the search goes on after it, so neither picture is found.
  const Bytes inner = test::makeJPEG(16, 16);
  const Bytes outer = test::makeJPEG(64, 48);
  Bytes nested(outer.begin(), outer.begin() + 2);
  const std::size_t segmentLength = inner.size() + 2;
  nested.insert(nested.end(), {0xFF, 0xE1, static_cast<std::uint8_t>(segmentLength >> 8),
                               static_cast<std::uint8_t>(segmentLength & 0xFF)});
  nested.insert(nested.end(), inner.begin(), inner.end());
  nested.insert(nested.end(), outer.begin() + 2, outer.end());
  ASSERT_TRUE(decodeCommonImage(".jpg", nested)) << "the nested file itself is a valid JPEG";
  EXPECT_FALSE(embeddedJPEGThumbnail(rawLike({nested})));
  // A complete JPEG after it is still found.
  std::optional<Bytes> after = embeddedJPEGThumbnail(rawLike({nested, test::makeJPEG(32, 32)}));
  ASSERT_TRUE(after);
  EXPECT_EQ(sizeOf(*after), (ThumbnailSize{16, 16}));
}

// Pictures stored turned or mirrored (HEIF 'irot'/'imir') shrink upright: each thumbnail pixel
// samples the stored pixel that shows at its place, the same point makeSmallThumbnail takes.
TEST(ThumbnailCanvas, SamplesThroughTurnsAndMirroring) {
  constexpr int w = 40, h = 20;
  struct Case {
    PictureTransform transform;
    ThumbnailSize size;
    int topLeftX, topLeftY;  // the stored pixel shown at the top left
  } cases[] = {
      {{}, {20, 10}, 0, 0},
      {{.quarterTurns = 1}, {10, 20}, w - 1, 0},
      {{.quarterTurns = 2}, {20, 10}, w - 1, h - 1},
      {{.quarterTurns = 3}, {10, 20}, 0, h - 1},
      {{.mirrorLeftRight = true}, {20, 10}, w - 1, 0},
      {{.mirrorTopBottom = true}, {20, 10}, 0, h - 1},
      {{.quarterTurns = 1, .mirrorLeftRight = true}, {10, 20}, w - 1, h - 1},
  };
  for (const Case& c : cases) {
    const ThumbnailCanvas canvas(w, h, c.transform);
    EXPECT_EQ(canvas.size(), c.size) << c.transform.quarterTurns;
    int seen = 0;
    canvas.forEachSampleIn(0, 0, w, h, [&](int tx, int ty, int sx, int sy) {
      ++seen;
      if (tx == 0 && ty == 0) {
        EXPECT_EQ(sx, c.topLeftX) << c.transform.quarterTurns;
        EXPECT_EQ(sy, c.topLeftY) << c.transform.quarterTurns;
      }
    });
    EXPECT_EQ(seen, c.size.width * c.size.height);
  }
  // Painting by parts: a part gets exactly the samples inside it.
  const ThumbnailCanvas canvas(w, h);
  int inLeftHalf = 0;
  canvas.forEachSampleIn(0, 0, w / 2, h, [&](int, int, int sx, int) {
    ++inLeftHalf;
    EXPECT_LT(sx, w / 2);
  });
  EXPECT_EQ(inLeftHalf, 10 * 10);
}

}  // namespace
}  // namespace vantrel
