// Pictures whose headers claim the largest accepted sides (50000x50000, a 10 GB raster) over
// a few bytes of image data: each fails as damaged, and the decoder's memory follows the rows
// that really arrived instead of the claim.
#include <gtest/gtest.h>
#include <zlib.h>

#include "image_fixtures.h"
#include "peak_memory.h"
#include "validate/image_decoder.h"

namespace vantrel {
namespace {

constexpr std::uint16_t kClaimedSide = 50000;
constexpr std::int64_t kAllowedExtraBytes = 256 << 20;

void putBE16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 8);
  b[at + 1] = static_cast<std::uint8_t>(v);
}
void putBE32(Bytes& b, std::size_t at, std::uint32_t v) {
  putBE16(b, at, static_cast<std::uint16_t>(v >> 16));
  putBE16(b, at + 2, static_cast<std::uint16_t>(v));
}
void putLE16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// A baseline (or progressive) JPEG whose frame header claims the sides; its scan data is
// that of 64x64.
Bytes hugeJPEG(bool progressive = false) {
  Bytes jpeg = test::makeJPEG(64, 64, progressive);
  const std::uint8_t frameMarker = progressive ? 0xC2 : 0xC0;
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == frameMarker) {
      putBE16(jpeg, i + 5, kClaimedSide);
      putBE16(jpeg, i + 7, kClaimedSide);
      return jpeg;
    }
  }
  ADD_FAILURE() << "no frame header";
  return jpeg;
}

// A PNG whose header claims the sides, with its header checksum mended.
Bytes hugePNG(bool interlaced) {
  Bytes png = test::makePNG(64, 64, {.interlaced = interlaced});
  const std::size_t ihdr = test::findPngChunk(png, "IHDR");  // at the chunk's length field
  putBE32(png, ihdr + 8, kClaimedSide);
  putBE32(png, ihdr + 12, kClaimedSide);
  const uLong crc = crc32(0, png.data() + ihdr + 4, 4 + 13);
  putBE32(png, ihdr + 8 + 13, static_cast<std::uint32_t>(crc));
  return png;
}

// A GIF whose screen and first frame claim the sides.
Bytes hugeGIF(bool interlaced) {
  Bytes gif = test::makeGIF(64, 64, {.interlaced = interlaced});
  putLE16(gif, 6, kClaimedSide);
  putLE16(gif, 8, kClaimedSide);
  std::size_t at = 13;
  if (gif[10] & 0x80) at += 3u << ((gif[10] & 7) + 1);
  while (at < gif.size() && gif[at] == 0x21) {  // extensions: label, then sub-blocks
    at += 2;
    while (at < gif.size() && gif[at] != 0) at += gif[at] + 1u;
    ++at;
  }
  EXPECT_EQ(gif.at(at), 0x2C);
  putLE16(gif, at + 5, kClaimedSide);
  putLE16(gif, at + 7, kClaimedSide);
  return gif;
}

TEST(HostileImageSize, HugeClaimsOverLittleDataFailWithoutTheirRaster) {
  const struct {
    const char* name;
    Bytes data;
  } cases[] = {
      {"jpeg", hugeJPEG()},
      // A progressive picture is decoded from a coefficient store of its whole claimed size.
      {"progressive jpeg", hugeJPEG(true)},
      {"png", hugePNG(false)},
      {"interlaced png", hugePNG(true)},
      {"gif", hugeGIF(false)},
      {"interlaced gif", hugeGIF(true)},
      // Found by the fuzzer: 43 and 49 bytes of interlaced GIF claiming 2055x1792 and
      // 3136x49345, which took their whole raster before the data ran out.
      {"fuzzed gif 1",
       {0x47, 0x49, 0x46, 0x38, 0x30, 0x61, 0x08, 0x77, 0x07, 0xfa, 0x80, 0x00, 0x00, 0x01, 0x00,
        0xf9, 0xff, 0xff, 0xff, 0x2c, 0x00, 0x00, 0x01, 0x47, 0x49, 0x46, 0x38, 0x30, 0x49, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x24, 0x00, 0x00, 0x00, 0x00, 0xcf, 0x28, 0x13, 0x40, 0x3d, 0x42}},
      {"fuzzed gif 2",
       {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x08, 0x40, 0x0c, 0xc1, 0x80, 0x00, 0x00,
        0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x08, 0x20,
        0x3d, 0x38, 0x61, 0x08, 0x00, 0x0c, 0xc1, 0x80, 0x00, 0x00, 0x47, 0x63, 0x04,
        0x43, 0x30, 0x0d, 0x00, 0x00, 0x0c, 0xc1, 0x10, 0x05, 0x3b}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<Image> image = decodeCommonImage(".jpg", c.data);
    ASSERT_FALSE(image);
    EXPECT_FALSE(image.error().text().empty());
    const std::int64_t extra =
        test::extraPeakBytes([&] { (void)decodeCommonImage(".jpg", c.data); });
    ASSERT_GE(extra, 0) << "child did not finish";
    EXPECT_LT(extra, kAllowedExtraBytes);
  }
}

// The interlaced pictures are woven together from their passes by our own code: every pixel
// must land where the same picture stored row by row has it.
TEST(HostileImageSize, InterlacedPicturesDecodeToTheSameRasterAsSequentialOnes) {
  for (const auto& [width, height] : {std::pair{8, 8}, {9, 10}, {13, 17}, {64, 33}, {8, 61}}) {
    SCOPED_TRACE(testing::Message() << width << "x" << height);
    const Result<Image> png = decodeCommonImage(".png", test::makePNG(width, height));
    const Result<Image> pngInterlaced =
        decodeCommonImage(".png", test::makePNG(width, height, {.interlaced = true}));
    ASSERT_TRUE(png && pngInterlaced);
    EXPECT_EQ(png->rgba, pngInterlaced->rgba);
    const Result<Image> gif = decodeCommonImage(".gif", test::makeGIF(width, height));
    const Result<Image> gifInterlaced =
        decodeCommonImage(".gif", test::makeGIF(width, height, {.interlaced = true}));
    ASSERT_TRUE(gif && gifInterlaced);
    EXPECT_EQ(gif->rgba, gifInterlaced->rgba);
  }
}

}  // namespace
}  // namespace vantrel
