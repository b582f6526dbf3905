// HEIC/HEIF, WebP, AVIF and TIFF files made by their own encoders (fixtures/images.d/pictures.sh),
// intact and damaged the ways a deleted file is: cut short, overwritten in the middle by another
// file's compressed data, zeroed in the middle. One table per format with the verdict each gets.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "fixture_images.h"
#include "image_fixtures.h"
#include "validate/candidate.h"
#include "validate/image_decoder.h"
#include "validate/item.h"
#include "validate/structure_checks.h"
#include "validate/thumbnail.h"

namespace vantrel {
namespace {

constexpr std::string_view kDecoded = "图片可完整解码；仅展示低清缩略图，原文件未暴露";
constexpr std::string_view kDamaged = "图片无法完整解码，数据可能已被覆盖";

Bytes readFixture(const std::string& name) {
  std::ifstream in(test::fixtureDir() / "pictures" / "files" / name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Row {
  const char* file;
  bool recoverable;  // else damaged
  int thumbnailWidth = 0;  // for intact pictures: the thumbnail's exact size
  int thumbnailHeight = 0;
};

void runTable(std::initializer_list<Row> rows) {
  for (const Row& row : rows) {
    const std::string name = row.file;
    const Bytes data = readFixture(name);
    ASSERT_FALSE(data.empty()) << name << " missing from the fixtures";
    const Verdict v = validateRecoveredData(relevantName(name).ext, data);
    if (row.recoverable) {
      EXPECT_EQ(v.status, statusLikelyRecoverable) << name;
      EXPECT_EQ(v.note, kDecoded) << name;
      ASSERT_FALSE(v.thumbnail.empty()) << name;
      Result<Image> thumbnail = decodeJPEG(v.thumbnail);
      ASSERT_TRUE(thumbnail.has_value()) << name;
      if (row.thumbnailWidth != 0) {
        EXPECT_EQ(thumbnail->width, row.thumbnailWidth) << name;
        EXPECT_EQ(thumbnail->height, row.thumbnailHeight) << name;
      }
    } else {
      EXPECT_EQ(v.status, statusSuspectedDamaged) << name;
      EXPECT_EQ(v.note, kDamaged) << name;
      EXPECT_TRUE(v.thumbnail.empty()) << name;
    }
  }
}

// Every tile is decoded and the HEVC decoder's own warnings count, as does a part of a tile it
// never reached: damage anywhere in the primary picture's data shows. An extent of an item that
// reaches past the data (the file was cut) is damage before anything is decoded.
TEST(PictureDecoders, Heic) {
  runTable({
      {"single.heic", true, 320, 240},
      {"single-truncated.heic", false},
      {"single-overwritten.heic", false},
      {"single-zeroed.heic", false},
      // A grid of 3x2 tiles of 256x256 shown as 720x500: the tiles reach past the picture.
      {"grid.heic", true, 320, 222},
      {"grid-truncated.heic", false},
      {"grid-overwritten.heic", false},
      {"grid-zeroed.heic", false},
      // The alpha picture and the thumbnail item are items of their own: the primary picture is
      // judged.
      {"alpha.heif", true, 160, 160},
      {"alpha-truncated.heif", false},
      {"alpha-overwritten.heif", false},
      {"alpha-zeroed.heif", false},
      {"with-thumbnail.heic", true, 180, 240},
      {"with-thumbnail-truncated.heic", false},
      {"with-thumbnail-overwritten.heic", false},
      {"with-thumbnail-zeroed.heic", false},
  });
}

// What WebP cannot reveal: a lossy (VP8) stream has no checksum and no end marker inside its
// partitions, and zero bytes are valid codes in both VP8 and lossless (VP8L) data, so data
// zeroed in place, or overwritten in place inside the alpha data or an animation frame, decodes
// to wrong pixels without an error. Cut files and most overwritten data fail.
TEST(PictureDecoders, WebP) {
  runTable({
      {"lossy.webp", true, 320, 240},
      {"lossy-truncated.webp", false},
      {"lossy-overwritten.webp", false},
      {"lossy-zeroed.webp", true},  // not revealed
      {"lossless.webp", true, 320, 240},
      {"lossless-truncated.webp", false},
      {"lossless-overwritten.webp", false},
      {"lossless-zeroed.webp", true},  // not revealed
      {"lossy-alpha.webp", true, 160, 160},
      {"lossy-alpha-truncated.webp", false},
      {"lossy-alpha-overwritten.webp", true},  // not revealed
      {"lossy-alpha-zeroed.webp", true},       // not revealed
      // Every frame of an animation is decoded; the first makes the thumbnail.
      {"animated.webp", true, 120, 80},
      {"animated-truncated.webp", false},
      {"animated-overwritten.webp", false},
      {"animated-zeroed.webp", true},  // not revealed
  });
}

// What AVIF cannot reveal: AV1 tile data carries no checksum and the AV1 decoder checks no end
// of tile, so data overwritten or zeroed in place decodes to wrong pixels without an error.
// Only a cut file (an item extent past the data) and broken container structure show.
TEST(PictureDecoders, Avif) {
  runTable({
      {"still.avif", true, 320, 240},
      {"still-truncated.avif", false},
      {"still-overwritten.avif", true},  // not revealed
      {"still-zeroed.avif", true},       // not revealed
      {"alpha.avif", true, 160, 160},
      {"alpha-truncated.avif", false},
      // A sequence: every frame decoded.
      {"sequence.avif", true, 120, 80},
      {"sequence-truncated.avif", false},
      {"sequence-overwritten.avif", true},  // not revealed
      {"sequence-zeroed.avif", true},       // not revealed
  });
}

// Compressed strips and tiles (LZW, Deflate, PackBits, JPEG) fail on damage inside them.
// What TIFF cannot reveal: uncompressed strips have no redundancy, so only a cut file (strips
// reaching past the data) shows; bytes overwritten or zeroed in place are just other pixels.
TEST(PictureDecoders, Tiff) {
  runTable({
      {"scan-none.tif", true, 320, 240},
      {"scan-none-truncated.tif", false},
      {"scan-none-overwritten.tif", true},  // not revealed
      {"scan-none-zeroed.tif", true},       // not revealed
      {"scan-lzw.tif", true, 320, 240},
      {"scan-lzw-truncated.tif", false},
      {"scan-lzw-overwritten.tif", false},
      {"scan-lzw-zeroed.tif", false},
      {"scan-deflate.tif", true, 320, 240},
      {"scan-deflate-truncated.tif", false},
      {"scan-deflate-overwritten.tif", false},
      {"scan-deflate-zeroed.tif", false},
      {"scan-packbits.tif", true, 320, 240},
      {"scan-packbits-truncated.tif", false},
      {"scan-packbits-overwritten.tif", false},
      {"scan-packbits-zeroed.tif", false},
      {"scan-jpeg.tif", true, 320, 240},
      {"scan-jpeg-truncated.tif", false},
      {"scan-jpeg-overwritten.tif", false},
      {"scan-jpeg-zeroed.tif", false},
      {"scan-tiled.tiff", true, 320, 240},
      {"scan-tiled-truncated.tiff", false},
      {"scan-tiled-overwritten.tiff", false},
      {"scan-tiled-zeroed.tiff", false},
  });
}

// Crafted containers: the paths real encoders do not take.
void putBE(Bytes& b, std::uint64_t v, int width) {
  for (int i = width - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
Bytes box(std::string_view type, const Bytes& payload, int version = -1) {
  Bytes b;
  putBE(b, 8 + payload.size() + (version >= 0 ? 4 : 0), 4);
  b.insert(b.end(), type.begin(), type.end());
  if (version >= 0) putBE(b, static_cast<std::uint64_t>(version) << 24, 4);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

// A HEIF whose primary item 1 has the given type, size (ispe) and bytes (in 'idat', or as an
// extent of the given length at the end of the file, which may reach past it).
Bytes heif(std::string_view type, std::uint32_t width, std::uint32_t height, const Bytes& itemData,
           std::uint32_t claimedLength) {
  Bytes hdlr = test::bytesOf(std::string(4, '\0') + "pict" + std::string(13, '\0'));
  Bytes pitm;
  putBE(pitm, 1, 2);
  Bytes infe;
  putBE(infe, 1, 2);
  putBE(infe, 0, 2);
  infe.insert(infe.end(), type.begin(), type.end());
  infe.push_back(0);
  Bytes iinf;
  putBE(iinf, 1, 2);
  const Bytes infeBox = box("infe", infe, 2);
  iinf.insert(iinf.end(), infeBox.begin(), infeBox.end());
  Bytes ispe;
  putBE(ispe, 0, 4);
  putBE(ispe, width, 4);
  putBE(ispe, height, 4);
  Bytes ipma;
  putBE(ipma, 1, 4);
  putBE(ipma, 1, 2);
  ipma.push_back(1);
  ipma.push_back(0x81);
  const Bytes iprp = box("iprp", test::concat({box("ipco", box("ispe", ispe)), box("ipma", ipma, 0)}));
  const Bytes ftyp = box("ftyp", test::bytesOf(std::string("heic\0\0\0\0mif1heic", 16)));
  auto meta = [&](std::uint32_t offset) {
    Bytes iloc = {0x44, 0x00};
    putBE(iloc, 1, 2);
    putBE(iloc, 1, 2);  // item 1
    putBE(iloc, 0, 2);  // construction method 0
    putBE(iloc, 0, 2);
    putBE(iloc, 1, 2);
    putBE(iloc, offset, 4);
    putBE(iloc, claimedLength, 4);
    return box("meta",
               test::concat({box("hdlr", hdlr, 0), box("pitm", pitm, 0), box("iinf", iinf, 0),
                             iprp, box("iloc", iloc, 1)}),
               0);
  };
  const std::uint32_t offset = static_cast<std::uint32_t>(ftyp.size() + meta(0).size() + 8);
  return test::concat({ftyp, meta(offset), box("mdat", itemData)});
}

TEST(PictureDecoders, CraftedHeif) {
  constexpr std::string_view recognised = "HEIC/HEIF 容器可识别；当前 MVP 暂不直接渲染";
  const Bytes data(64, 0x5A);
  struct Case {
    const char* what;
    Bytes file;
    std::string_view status;
    std::string_view note;
  } cases[] = {
      // Another codec inside the container: recognised, not judged.
      {"AV1 picture in a HEIF", heif("av01", 64, 64, data, 64), statusFormatRecognised,
       recognised},
      // Claimed sides past 50000 are refused before the decoder sees the data.
      {"hostile picture size", heif("hvc1", 50001, 64, data, 64), statusSuspectedDamaged,
       kDamaged},
      {"hostile grid size", heif("grid", 64, 64, test::bytesOf(std::string("\0\0\0\0\xFF\xFF\xFF\xFF", 8)), 8),
       statusSuspectedDamaged, kDamaged},
      // The item's extent reaches past the end of the data: cut.
      {"extent past the data", heif("av01", 64, 64, data, 65), statusFormatRecognised, recognised},
      {"HEVC extent past the data", heif("hvc1", 64, 64, data, 65), statusSuspectedDamaged,
       kDamaged},
  };
  for (const Case& c : cases) {
    const Verdict v = validateRecoveredData(".heic", c.file);
    EXPECT_EQ(v.status, c.status) << c.what;
    EXPECT_EQ(v.note, c.note) << c.what;
    EXPECT_TRUE(v.thumbnail.empty()) << c.what;
  }
}

// A little-endian TIFF of one 8-bit grey strip with the given sides and compression.
Bytes tiff(std::uint32_t width, std::uint32_t height, std::uint16_t compression) {
  // (Sides past 50000 keep the strip small: the claim is refused before it is read.)
  const std::uint32_t stripBytes = std::min<std::uint32_t>(width * height, 1 << 16);
  Bytes b = test::bytesOf(std::string("II*\0\x08\0\0\0", 8));
  const std::uint32_t entries = 8;
  const std::uint32_t dataAt = 8 + 2 + entries * 12 + 4;
  auto le = [&](std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  le(entries, 2);
  auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
    le(tag, 2);
    le(type, 2);
    le(1, 4);
    le(value, 4);
  };
  entry(256, 4, width);
  entry(257, 4, height);
  entry(258, 3, 8);
  entry(259, 3, compression);
  entry(262, 3, 1);
  entry(273, 4, dataAt);
  entry(278, 4, height);
  entry(279, 4, stripBytes);
  le(0, 4);
  b.resize(b.size() + stripBytes, 0x80);
  return b;
}

TEST(PictureDecoders, CraftedTiff) {
  // A compression without a decoder here: recognised by its header, as before.
  Verdict v = validateRecoveredData(".tif", tiff(8, 8, 65000));
  EXPECT_EQ(v.status, statusFormatRecognised);
  EXPECT_EQ(v.note, "TIFF 文件头正常；当前 MVP 暂不直接渲染 TIFF");
  // Claimed sides past 50000 are refused before a strip is allocated.
  v = validateRecoveredData(".tif", tiff(50001, 1, 1));
  EXPECT_EQ(v.status, statusSuspectedDamaged);
  EXPECT_EQ(v.note, kDamaged);
  // The strip is 16x16 grey pixels: decoded, and an 8x8 thumbnail.
  v = validateRecoveredData(".tif", tiff(16, 16, 1));
  EXPECT_EQ(v.status, statusLikelyRecoverable);
  Result<Image> thumbnail = decodeJPEG(v.thumbnail);
  ASSERT_TRUE(thumbnail.has_value());
  EXPECT_EQ(thumbnail->width, 8);
  // A strip that reaches one byte past the data: cut.
  Bytes cut = tiff(16, 16, 1);
  cut.pop_back();
  v = validateRecoveredData(".tif", cut);
  EXPECT_EQ(v.status, statusSuspectedDamaged);
}

}  // namespace
}  // namespace vantrel
