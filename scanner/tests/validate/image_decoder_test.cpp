// Strict decoding: a picture passes only when all of its image data is there.
#include "validate/image_decoder.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
// jpeglib.h uses size_t and FILE without declaring them.
#include <jpeglib.h>

#include "image_fixtures.h"
#include "validate/bmp_decoder.h"
#include "validate/thumbnail.h"

namespace vantrel {
namespace {

using test::makeBMP;
using test::makeGIF;
using test::makeJPEG;
using test::makePNG;

Bytes cut(const Bytes& data, std::size_t length) {
  return Bytes(data.begin(), data.begin() + length);
}

TEST(JpegDecoding, CompleteBaselineAndProgressiveFilesDecode) {
  for (bool progressive : {false, true}) {
    Result<Image> image = decodeCommonImage(".jpg", makeJPEG(40, 30, progressive));
    ASSERT_TRUE(image) << image.error().text();
    EXPECT_EQ(image->width, 40);
    EXPECT_EQ(image->height, 30);
    EXPECT_EQ(image->rgba.size(), 40u * 30 * 4);
    // The gradient's right end is red, its left end not; all pixels opaque.
    EXPECT_GT(image->rgba[image->offset(39, 0)], 200);
    EXPECT_LT(image->rgba[image->offset(0, 0)], 50);
    EXPECT_EQ(image->rgba[image->offset(5, 5) + 3], 255);
  }
}

TEST(JpegDecoding, FileCutAnywherePastTheHeaderFails) {
  for (bool progressive : {false, true}) {
    const Bytes jpeg = makeJPEG(64, 48, progressive);
    for (std::size_t length : {std::size_t{200}, jpeg.size() / 2, jpeg.size() * 9 / 10,
                               jpeg.size() - 3, jpeg.size() - 2, jpeg.size() - 1}) {
      EXPECT_FALSE(decodeCommonImage(".jpg", cut(jpeg, length)))
          << "progressive " << progressive << ", cut at " << length << " of " << jpeg.size();
    }
  }
}

TEST(JpegDecoding, OverwrittenImageDataFails) {
  Bytes jpeg = makeJPEG(64, 48);
  const Bytes text = test::bytesOf(std::string(jpeg.size(), 'x'));
  for (std::size_t at = jpeg.size() / 2; at < jpeg.size(); ++at) jpeg[at] = text[at];
  EXPECT_FALSE(decodeCommonImage(".jpg", jpeg));
}

TEST(JpegDecoding, StrayBytesBetweenMarkersAreTolerated) {
  const Bytes jpeg = makeJPEG(16, 16);
  // After the JFIF segment (FF E0 and its length at offset 4), before the next marker.
  const std::size_t afterApp0 = 4 + (jpeg[4] << 8 | jpeg[5]);
  Bytes padded = cut(jpeg, afterApp0);
  padded.insert(padded.end(), {0x00, 0x00, 0x00});
  padded.insert(padded.end(), jpeg.begin() + afterApp0, jpeg.end());
  Result<Image> image = decodeCommonImage(".jpg", padded);
  ASSERT_TRUE(image) << image.error().text();
  EXPECT_EQ(image->width, 16);
}

// Offset of the first marker FF `code`. Inside entropy-coded data FF is only ever followed by
// 00 or a restart code, so a plain search finds markers only.
std::size_t findMarker(const Bytes& jpeg, std::uint8_t code, std::size_t from = 0) {
  for (std::size_t at = from; at + 1 < jpeg.size(); ++at) {
    if (jpeg[at] == 0xFF && jpeg[at + 1] == code) return at;
  }
  ADD_FAILURE() << "no marker FF " << int{code};
  return 0;
}

// Offset of the first marker after `from` that is not a restart marker.
std::size_t nextSegmentMarker(const Bytes& jpeg, std::size_t from) {
  for (std::size_t at = from; at + 1 < jpeg.size(); ++at) {
    const std::uint8_t code = jpeg[at + 1];
    if (jpeg[at] == 0xFF && code != 0x00 && code != 0xFF && (code < 0xD0 || code > 0xD7)) {
      return at;
    }
  }
  return jpeg.size();
}

// Where a scan's entropy-coded data starts: after its SOS header.
std::size_t scanDataStart(const Bytes& jpeg, std::size_t sos) {
  return sos + 2 + (jpeg[sos + 2] << 8 | jpeg[sos + 3]);
}

Bytes patched(Bytes data, std::size_t at, std::uint8_t value) {
  data[at] = value;
  return data;
}

Bytes without(const Bytes& data, std::size_t from, std::size_t to) {
  Bytes out(data.begin(), data.begin() + from);
  out.insert(out.end(), data.begin() + to, data.end());
  return out;
}

// Library warnings that say nothing about the image data: the picture decodes to exactly the
// pixels of the same file without the oddity.
TEST(JpegDecoding, WarningsAboutMetadataAreTolerated) {
  struct Case {
    const char* what;
    Bytes data;
    Bytes reference;
  };
  const Bytes plain = makeJPEG(48, 32);
  const Bytes adobe = makeJPEG(48, 32, {.adobeMarker = true});
  // APP14: FF EE, length, "Adobe", version, two flag words, then the transform code.
  const std::size_t transform = findMarker(adobe, 0xEE) + 4 + 11;
  EXPECT_EQ(adobe[transform], 1);  // YCbCr, which the library assumes for unknown codes
  // SOS: FF DA, length, component count, two bytes per component, then Ss, Se, Ah/Al.
  const std::size_t sos = findMarker(plain, 0xDA);
  const std::size_t spectralEnd = sos + 5 + 2 * plain[sos + 4] + 1;
  EXPECT_EQ(plain[spectralEnd], 63);
  const Case cases[] = {
      {"JFIF 2.01", makeJPEG(48, 32, {.jfifMajor = 2, .jfifMinor = 1}), plain},
      {"JFIF 0.99", makeJPEG(48, 32, {.jfifMajor = 0, .jfifMinor = 99}), plain},
      {"progressive JFIF 2.01", makeJPEG(48, 32, {.progressive = true, .jfifMajor = 2}),
       makeJPEG(48, 32, {.progressive = true})},
      {"unknown Adobe colour transform", patched(adobe, transform, 7), adobe},
      {"sequential scan with zeroes for its spectral end", patched(plain, spectralEnd, 0), plain},
  };
  for (const Case& c : cases) {
    for (ImageDetail detail : {ImageDetail::full, ImageDetail::thumbnail}) {
      Result<Image> image = decodeCommonImage(".jpg", c.data, detail);
      ASSERT_TRUE(image) << c.what << ": " << image.error().text();
      Result<Image> reference = decodeCommonImage(".jpg", c.reference, detail);
      ASSERT_TRUE(reference) << c.what;
      EXPECT_EQ(image->rgba, reference->rgba) << c.what;
    }
  }
}

// Warnings that mean missing or corrupt image data fail, in the full and the reduced decode,
// with the library's own message.
TEST(JpegDecoding, WarningsAboutMissingOrCorruptDataFail) {
  struct Case {
    const char* what;
    Bytes data;
    std::string_view message;  // how it starts
  };
  const Bytes plain = makeJPEG(64, 48);
  const std::size_t data = scanDataStart(plain, findMarker(plain, 0xDA));
  const std::size_t end = plain.size() - 2;  // the end marker
  Bytes scanCut(plain.begin(), plain.begin() + (data + end) / 2);
  scanCut.insert(scanCut.end(), {0xFF, 0xD9});
  Bytes badCode = plain;
  for (std::size_t at = (data + end) / 2; at < (data + end) / 2 + 16; at += 2) {
    badCode[at] = 0xFF;  // FF 00 is a data byte of eight one bits; no code is sixteen ones
    badCode[at + 1] = 0x00;
  }
  const Bytes restarts = makeJPEG(64, 48, {.restartRows = 1});
  const Bytes progressive = makeJPEG(64, 48, {.progressive = true});
  const std::size_t firstScan = findMarker(progressive, 0xDA);
  const Case cases[] = {
      {"cut before its end", Bytes(plain.begin(), plain.begin() + end - 40),
       "Premature end of JPEG file"},
      {"scan cut short, end marker kept", scanCut,
       "Corrupt JPEG data: premature end of data segment"},
      {"bytes of a Huffman code overwritten", badCode, "Corrupt JPEG data: bad Huffman code"},
      {"restart marker out of order", patched(restarts, findMarker(restarts, 0xD1) + 1, 0xD5),
       "Corrupt JPEG data: found marker 0xd5 instead of RST1"},
      {"progressive file without its first scan",
       without(progressive, firstScan,
               nextSegmentMarker(progressive, scanDataStart(progressive, firstScan))),
       "Inconsistent progression sequence"},
  };
  for (const Case& c : cases) {
    for (ImageDetail detail : {ImageDetail::full, ImageDetail::thumbnail}) {
      Result<Image> image = decodeCommonImage(".jpg", c.data, detail);
      ASSERT_FALSE(image) << c.what;
      EXPECT_TRUE(image.error().text().starts_with(c.message))
          << c.what << ": " << image.error().text();
    }
  }
}

TEST(JpegDecoding, DimensionsOutsideTheLimitsFailBeforeDecoding) {
  struct Case {
    int width, height;
    bool ok;
  };
  for (Case c : {Case{8, 8, true}, Case{7, 8, false}, Case{8, 7, false}, Case{100, 7, false}}) {
    Result<Image> image = decodeCommonImage(".jpeg", makeJPEG(c.width, c.height));
    EXPECT_EQ(image.has_value(), c.ok) << c.width << "x" << c.height;
    if (!c.ok) {
      EXPECT_EQ(image.error().text(), "image dimensions invalid");
    }
  }
  // A frame header claiming 60000 pixels of width is refused from the header alone.
  Bytes jpeg = makeJPEG(16, 16);
  for (std::size_t at = 2; at + 9 < jpeg.size(); ++at) {
    if (jpeg[at] == 0xFF && jpeg[at + 1] == 0xC0) {  // SOF0: length, precision, height, width
      jpeg[at + 7] = 60000 >> 8;
      jpeg[at + 8] = 60000 & 0xFF;
      break;
    }
  }
  Result<Image> huge = decodeCommonImage(".jpg", jpeg);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().text(), "image dimensions invalid");
}

// A CMYK JPEG as print software writes it (inverted values, Adobe marker): the left half
// without ink, the right half full black.
Bytes cmykJPEG() {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = 16;
  info.image_height = 16;
  info.input_components = 4;
  info.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&info);
  jpeg_start_compress(&info, TRUE);
  JSAMPLE row[16 * 4];
  for (int x = 0; x < 16; ++x) {
    row[x * 4] = row[x * 4 + 1] = row[x * 4 + 2] = 255;
    row[x * 4 + 3] = x < 8 ? 255 : 0;
  }
  while (info.next_scanline < info.image_height) {
    JSAMPROW rows[] = {row};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

TEST(JpegDecoding, CmykBecomesRgb) {
  Result<Image> image = decodeCommonImage(".jpg", cmykJPEG());
  ASSERT_TRUE(image) << image.error().text();
  const std::uint8_t* white = &image->rgba[image->offset(2, 8)];
  const std::uint8_t* black = &image->rgba[image->offset(13, 8)];
  EXPECT_GT(white[0], 240);
  EXPECT_GT(white[2], 240);
  EXPECT_LT(black[1], 15);
  EXPECT_EQ(black[3], 255);
}

// Decoding only for a thumbnail shrinks the raster, never the checks.
TEST(JpegThumbnailDecoding, RasterIsTheSmallestEighthThatHoldsTheThumbnail) {
  struct Case {
    int width, height;
    int eighths;  // expected
  };
  const Case cases[] = {
      {4000, 3000, 1},  // 500x375 holds 320x240
      {2000, 1500, 2},  // 250x188 would not
      {640, 480, 4},    // a thumbnail of half the picture needs half of it
      {800, 600, 4},    // 300x225 at three eighths is short of 320x240
      {1000, 100, 3},   // 375x38 holds 320x32
      {9, 2000, 1},     // 2x250 holds 1x240
  };
  for (const Case& c : cases) {
    Result<Image> image =
        decodeCommonImage(".jpg", makeJPEG(c.width, c.height), ImageDetail::thumbnail);
    ASSERT_TRUE(image) << c.width << "x" << c.height << ": " << image.error().text();
    EXPECT_EQ(image->width, c.width);
    EXPECT_EQ(image->height, c.height);
    EXPECT_EQ(image->eighths, c.eighths) << c.width << "x" << c.height;
    EXPECT_EQ(image->rgba.size(), image->offset(0, image->rasterHeight()));
    EXPECT_EQ(image->rasterWidth(), (c.width * c.eighths + 7) / 8);
  }
}

// The verdict rests on success or failure alone, so the reduced decode must fail exactly where
// the full one does: cut short anywhere, or any byte changed.
TEST(JpegThumbnailDecoding, FailsExactlyWhereTheFullDecodeFails) {
  int failures = 0;
  for (bool progressive : {false, true}) {
    const Bytes jpeg = makeJPEG(96, 80, progressive, 95);
    std::vector<Bytes> variants;
    for (std::size_t length = 0; length <= jpeg.size(); length += 13) {
      variants.push_back(cut(jpeg, length));
    }
    for (std::size_t at = 2; at < jpeg.size(); at += 5) {
      for (std::uint8_t mask : {0x01, 0x5A, 0xFF}) {
        Bytes changed = jpeg;
        changed[at] ^= mask;
        variants.push_back(std::move(changed));
      }
    }
    for (const Bytes& data : variants) {
      const Result<Image> full = decodeCommonImage(".jpg", data);
      const Result<Image> reduced = decodeCommonImage(".jpg", data, ImageDetail::thumbnail);
      ASSERT_EQ(full.has_value(), reduced.has_value())
          << "progressive " << progressive << ", variant of " << data.size() << " bytes";
      if (!full) {
        ++failures;
        EXPECT_EQ(full.error().text(), reduced.error().text());
      }
    }
  }
  EXPECT_GT(failures, 500) << "the variants must include plenty of damaged files";
}

TEST(JpegThumbnailDecoding, ThumbnailMatchesTheOneFromTheFullPicture) {
  const Bytes jpeg = makeJPEG(1600, 1200);
  Result<Image> full = decodeCommonImage(".jpg", jpeg);
  Result<Image> reduced = decodeCommonImage(".jpg", jpeg, ImageDetail::thumbnail);
  ASSERT_TRUE(full && reduced);
  ASSERT_LT(reduced->eighths, 8);
  Result<Bytes> fromFull = makeSmallThumbnail(*full);
  Result<Bytes> fromReduced = makeSmallThumbnail(*reduced);
  ASSERT_TRUE(fromFull && fromReduced);
  Result<Image> a = decodeJPEG(*fromFull);
  Result<Image> b = decodeJPEG(*fromReduced);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->width, b->width);
  ASSERT_EQ(a->height, b->height);
  // Red runs left to right and green top to bottom; a sample taken from the wrong place in the
  // reduced raster would show as a large difference. Blue is a fine pattern that a point
  // sample and a block average legitimately disagree on.
  long long difference = 0;
  for (int y = 0; y < a->height; ++y) {
    for (int x = 0; x < a->width; ++x) {
      for (int c = 0; c < 2; ++c) {
        difference += std::abs(a->rgba[a->offset(x, y) + c] - b->rgba[b->offset(x, y) + c]);
      }
    }
  }
  EXPECT_LT(difference / (a->width * a->height * 2), 4);
}

TEST(PngDecoding, EveryColourLayoutDecodesToOpaqueOrPremultipliedRgba) {
  struct Case {
    const char* what;
    test::PngOptions options;
  };
  for (const Case& c : {Case{"rgb", {}}, Case{"grey", {.colour = test::PngColour::grey}},
                        Case{"palette", {.colour = test::PngColour::palette}},
                        Case{"interlaced", {.interlaced = true}},
                        Case{"with text", {.textChunk = true, .textChunkAfterData = true}}}) {
    Result<Image> image = decodeCommonImage(".png", makePNG(9, 10, c.options));
    ASSERT_TRUE(image) << c.what << ": " << image.error().text();
    EXPECT_EQ(image->width, 9) << c.what;
    EXPECT_EQ(image->height, 10) << c.what;
    EXPECT_EQ(image->rgba[image->offset(3, 4) + 3], 255) << c.what;
  }
  Result<Image> rgb = decodeCommonImage(".png", makePNG(9, 10));
  EXPECT_EQ(rgb->rgba[rgb->offset(3, 4)], 60);  // red = x * 20
  EXPECT_EQ(rgb->rgba[rgb->offset(3, 4) + 1], 80);
  EXPECT_EQ(rgb->rgba[rgb->offset(3, 4) + 2], 200);
}

TEST(PngDecoding, AlphaIsMultipliedIn) {
  Result<Image> image =
      decodeCommonImage(".png", makePNG(8, 8, {.colour = test::PngColour::rgba, .alpha = 128}));
  ASSERT_TRUE(image) << image.error().text();
  EXPECT_EQ(image->rgba[image->offset(0, 0) + 2], 100);  // 200 * 128 / 255
  EXPECT_EQ(image->rgba[image->offset(0, 0) + 3], 128);
  Result<Image> clear =
      decodeCommonImage(".png", makePNG(8, 8, {.colour = test::PngColour::rgba, .alpha = 0}));
  ASSERT_TRUE(clear);
  EXPECT_EQ(clear->rgba[clear->offset(4, 4) + 2], 0);
}

TEST(PngDecoding, DamageAnywhereFails) {
  struct Case {
    const char* what;
    Bytes data;
  };
  const test::PngOptions text{.textChunk = true, .textChunkAfterData = true};
  Bytes ancillaryBefore = makePNG(16, 16, {.textChunk = true});
  test::breakPngChunkCrc(ancillaryBefore, "tEXt");
  Bytes ancillaryAfter = makePNG(16, 16, {.textChunkAfterData = true});
  test::breakPngChunkCrc(ancillaryAfter, "tEXt");
  Bytes header = makePNG(16, 16);
  test::breakPngChunkCrc(header, "IHDR");
  Bytes data = makePNG(16, 16);
  test::breakPngChunkCrc(data, "IDAT");
  Bytes end = makePNG(16, 16);
  test::breakPngChunkCrc(end, "IEND");
  Bytes zlib = makePNG(16, 16);
  test::breakPngZlibChecksum(zlib);
  // The checksum alone in the last data chunk: it is only read after the last row is out.
  Bytes zlibLast = test::withChecksumInOwnChunk(makePNG(64, 64));
  test::breakPngZlibChecksum(zlibLast);
  const Bytes whole = makePNG(16, 16, text);
  const Case cases[] = {
      {"ancillary chunk CRC before the data", ancillaryBefore},
      {"ancillary chunk CRC after the data", ancillaryAfter},
      {"header CRC", header},
      {"image data CRC", data},
      {"end chunk CRC", end},
      {"zlib checksum", zlib},
      {"zlib checksum in its own chunk", zlibLast},
      {"cut before the end chunk", cut(whole, test::findPngChunk(whole, "IEND"))},
      {"cut inside the image data", cut(whole, test::findPngChunk(whole, "IDAT") + 20)},
      {"cut after the signature", cut(whole, 8)},
  };
  for (const Case& c : cases) EXPECT_FALSE(decodeCommonImage(".png", c.data)) << c.what;
  EXPECT_TRUE(decodeCommonImage(".png", whole));
  EXPECT_TRUE(decodeCommonImage(".png", test::withChecksumInOwnChunk(makePNG(64, 64))));
}

TEST(PngDecoding, SidesBelowEightFail) {
  for (auto [w, h] : {std::pair{7, 7}, std::pair{7, 100}, std::pair{100, 7}}) {
    Result<Image> image = decodeCommonImage(".png", makePNG(w, h));
    ASSERT_FALSE(image) << w << "x" << h;
    EXPECT_EQ(image.error().text(), "image dimensions invalid");
  }
}

TEST(GifDecoding, FirstFrameDecodesWithPaletteAndTransparency) {
  struct Case {
    const char* what;
    test::GifOptions options;
  };
  for (const Case& c : {Case{"plain", {}}, Case{"interlaced", {.interlaced = true}},
                        Case{"two frames", {.frames = 2}}}) {
    const Bytes gif = makeGIF(12, 11, c.options);
    Result<Image> image = decodeCommonImage(".gif", gif);
    ASSERT_TRUE(image) << c.what << ": " << image.error().text();
    EXPECT_EQ(image->width, 12);
    EXPECT_EQ(image->height, 11);
    // Index (x / 2 + y) % 4 of the palette black, red, green, blue: (4, 2) is index 0,
    // (2, 0) is 1 (red), (0, 3) is 3 (blue).
    EXPECT_EQ(image->rgba[image->offset(2, 0)], 255) << c.what;
    EXPECT_EQ(image->rgba[image->offset(0, 3) + 2], 255) << c.what;
    EXPECT_EQ(image->rgba[image->offset(0, 3)], 0) << c.what;
  }
  Result<Image> transparent = decodeCommonImage(".gif", makeGIF(12, 11, {.transparentIndex = 1}));
  ASSERT_TRUE(transparent);
  EXPECT_EQ(transparent->rgba[transparent->offset(2, 0)], 0);  // red made transparent
  EXPECT_EQ(transparent->rgba[transparent->offset(2, 0) + 3], 0);
}

TEST(GifDecoding, OnlyTheFirstFrameMustBeComplete) {
  const Bytes gif = makeGIF(16, 16, {.frames = 2});
  const std::size_t firstEnd = test::gifFirstFrameEnd(gif);
  EXPECT_TRUE(decodeCommonImage(".gif", cut(gif, firstEnd))) << "cut after the first frame";
  EXPECT_TRUE(decodeCommonImage(".gif", cut(gif, gif.size() - 1))) << "trailer missing";
  for (std::size_t length : {firstEnd - 1, firstEnd - 5, std::size_t{30}, std::size_t{13}}) {
    EXPECT_FALSE(decodeCommonImage(".gif", cut(gif, length))) << "cut at " << length;
  }
}

TEST(GifDecoding, StructuralFaultsFail) {
  EXPECT_FALSE(decodeCommonImage(".gif", makeGIF(16, 16, {.globalPalette = false})));
  EXPECT_FALSE(decodeCommonImage(".gif", makeGIF(7, 16)));
  // A frame that does not fit inside the logical screen (screen width set to 10).
  Bytes wide = makeGIF(16, 16);
  wide[6] = 10;
  EXPECT_FALSE(decodeCommonImage(".gif", wide));
}

TEST(CommonDecoding, FormatComesFromTheContentNotTheExtension) {
  EXPECT_TRUE(decodeCommonImage(".png", makeJPEG(16, 16)));
  EXPECT_TRUE(decodeCommonImage(".jpg", makePNG(16, 16)));
  EXPECT_TRUE(decodeCommonImage(".jpeg", makeGIF(16, 16)));
  EXPECT_FALSE(decodeCommonImage(".jpg", makeBMP(16, 16))) << "BMP only through .bmp";
  EXPECT_FALSE(decodeCommonImage(".bmp", makeJPEG(16, 16)));
  EXPECT_FALSE(decodeCommonImage(".jpg", test::bytesOf("not a picture at all")));
}

TEST(BmpDecoding, HeaderFaultsGiveTheirErrors) {
  struct Case {
    const char* what;
    Bytes data;
    const char* error;
  };
  auto patched = [](std::size_t at, std::initializer_list<std::uint8_t> bytes,
                    test::BmpOptions options = {}) {
    Bytes b = makeBMP(4, 4, options);
    std::size_t i = at;
    for (std::uint8_t v : bytes) b[i++] = v;
    return b;
  };
  const Bytes bmp = makeBMP(4, 4);
  const Case cases[] = {
      {"53 bytes", cut(bmp, 53), "invalid BMP header"},
      {"wrong magic", patched(0, {'B', 'N'}), "invalid BMP header"},
      {"info header of 12", patched(14, {12, 0, 0, 0}), "unsupported BMP DIB"},
      {"8-bit palette", patched(28, {8, 0}), "unsupported BMP format"},
      {"compressed", patched(30, {1, 0, 0, 0}), "unsupported BMP format"},
      {"zero width", patched(18, {0, 0, 0, 0}), "unsupported BMP format"},
      {"negative width", patched(18, {0xFF, 0xFF, 0xFF, 0xFF}), "unsupported BMP format"},
      {"zero height", patched(22, {0, 0, 0, 0}), "unsupported BMP format"},
      {"two planes", patched(26, {2, 0}), "unsupported BMP format"},
      {"50001 wide", patched(18, {0x51, 0xC3, 0, 0}), "BMP dimensions invalid"},
      {"-50001 high", patched(22, {0xAF, 0x3C, 0xFF, 0xFF}), "BMP dimensions invalid"},
      {"pixel offset past the end", patched(10, {0xFF, 0, 0, 0}), "BMP data truncated"},
      {"one byte short", cut(bmp, bmp.size() - 1), "BMP data truncated"},
  };
  for (const Case& c : cases) {
    Result<Image> image = decodeBMP(c.data);
    ASSERT_FALSE(image) << c.what;
    EXPECT_EQ(image.error().text(), c.error) << c.what;
  }
}

TEST(BmpDecoding, RowsAndPixelsLandWhereTheyBelong) {
  struct Case {
    const char* what;
    test::BmpOptions options;
    std::uint8_t alpha;
  };
  for (const Case& c :
       {Case{"24-bit bottom-up", {}, 255}, Case{"24-bit top-down", {.topDown = true}, 255},
        Case{"32-bit alpha 0 is opaque", {.bitsPerPixel = 32, .alpha = 0}, 255},
        Case{"32-bit alpha kept", {.bitsPerPixel = 32, .alpha = 9}, 9}}) {
    // Width 3: 9 bytes of pixels padded to 12 per row in the 24-bit case.
    Result<Image> image = decodeCommonImage(".bmp", makeBMP(3, 5, c.options));
    ASSERT_TRUE(image) << c.what << ": " << image.error().text();
    EXPECT_EQ(image->width, 3);
    EXPECT_EQ(image->height, 5);
    for (int y = 0; y < 5; ++y) {
      for (int x = 0; x < 3; ++x) {
        const std::uint8_t* p = &image->rgba[image->offset(x, y)];
        EXPECT_EQ(p[0], x * 40) << c.what << " " << x << "," << y;
        EXPECT_EQ(p[1], y * 40) << c.what << " " << x << "," << y;
        EXPECT_EQ(p[2], 7);
        EXPECT_EQ(p[3], c.alpha);
      }
    }
  }
  EXPECT_EQ(makeBMP(3, 1).size(), 54u + 12);
}

TEST(BmpDecoding, OnePixelAndLargeDeclaredSizesAreHandled) {
  EXPECT_TRUE(decodeCommonImage(".bmp", makeBMP(1, 1)));
  // 50000 x 50000 declared over a few bytes: refused from the sizes, nothing allocated.
  Bytes bmp = makeBMP(1, 1);
  bmp[18] = 0x50, bmp[19] = 0xC3;
  bmp[22] = 0x50, bmp[23] = 0xC3;
  Result<Image> image = decodeBMP(bmp);
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error().text(), "BMP data truncated");
}

}  // namespace
}  // namespace vantrel
