// Every row of the structure checks, each with its exact status and note.
#include "validate/structure_checks.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "image_fixtures.h"
#include "validate/image_decoder.h"
#include "validate/item.h"

namespace vantrel {
namespace {

using test::bytesOf;
using test::concat;

// One table row: the input, made of an extension and the file's bytes, and the verdict expected
// for it. The extension includes its dot, and "what" is printed when a check fails, to tell the
// rows apart.
struct Case {
  const char* what;
  const char* ext;
  Bytes data;
  // Status and note are views, so they must refer to text that outlives the table, such as
  // literals or the constants used here.
  std::string_view status;
  std::string_view note;
  // Rows that leave this out expect no thumbnail, and runTable fails them if one turns up.
  bool thumbnail = false;
};

// Uses EXPECT rather than ASSERT, so one wrong row does not hide the results of those after it.
void runTable(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    const Verdict v = validateRecoveredData(c.ext, c.data);
    EXPECT_EQ(v.status, c.status) << c.what;
    EXPECT_EQ(v.note, c.note) << c.what;
    EXPECT_EQ(!v.thumbnail.empty(), c.thumbnail) << c.what;
    // A missing thumbnail is already reported by the line above. The guard keeps the marker checks
    // from indexing an empty vector.
    if (!v.thumbnail.empty()) {
      EXPECT_EQ(v.thumbnail[0], 0xFF) << c.what;
      EXPECT_EQ(v.thumbnail[1], 0xD8) << c.what;
    }
  }
}

// Keeps the first bytes only. The length must not exceed data.size(), or the end iterator would
// run past the buffer.
Bytes cut(const Bytes& data, std::size_t length) {
  return Bytes(data.begin(), data.begin() + length);
}

// Notes are compared character by character, so rewording one in the checks means changing it here
// as well.
constexpr std::string_view kDecoded = "图片可完整解码；仅展示低清缩略图，原文件未暴露";
constexpr std::string_view kNotDecoded = "图片无法完整解码，数据可能已被覆盖";

TEST(StructureChecks, CommonImages) {
  const Bytes jpeg = test::makeJPEG(64, 48);
  const Bytes jfif2 = test::makeJPEG(64, 48, {.jfifMajor = 2, .jfifMinor = 1});
  Bytes jfif2Overwritten = jfif2;
  // Overwrites 198 bytes but leaves the last two, the end marker, in place. The row then fails
  // because of the damaged picture data and not because the file looks cut short.
  std::fill(jfif2Overwritten.end() - 200, jfif2Overwritten.end() - 2, 0xFF);
  const Bytes png = test::makePNG(16, 16);
  // Two frames let the rows below cut exactly after the first one, which still counts as
  // recoverable, and 3 bytes earlier, which does not.
  const Bytes gif = test::makeGIF(16, 16, {.frames = 2});
  Bytes badCrc = test::makePNG(16, 16, {.textChunk = true});
  // A tEXt chunk carries no picture data, so the pixels are intact and the wrong checksum alone
  // has to bring the damaged verdict.
  test::breakPngChunkCrc(badCrc, "tEXt");
  // For .png the content decides, so a JPEG under that name passes; .bmp accepts only a BMP. The
  // 7x100 PNG is complete but too narrow, whereas a BMP may be as small as 1x1. Cutting 12 bytes
  // off the PNG removes exactly its closing IEND chunk: 4 bytes of length, 4 of type and 4 of
  // checksum.
  runTable({
      {"jpeg", ".jpg", jpeg, statusLikelyRecoverable, kDecoded, true},
      {"progressive jpeg", ".jpeg", test::makeJPEG(64, 48, true), statusLikelyRecoverable, kDecoded,
       true},
      {"jpeg cut at 300 bytes", ".jpg", cut(jpeg, 300), statusSuspectedDamaged, kNotDecoded},
      {"jpeg cut in half", ".jpg", cut(jpeg, jpeg.size() / 2), statusSuspectedDamaged, kNotDecoded},
      {"jpeg without its end marker", ".jpg", cut(jpeg, jpeg.size() - 2), statusSuspectedDamaged,
       kNotDecoded},
      {"JFIF 2.01 photo", ".jpg", jfif2, statusLikelyRecoverable, kDecoded, true},
      {"JFIF 2.01 photo cut short", ".jpg", cut(jfif2, jfif2.size() - 100),
       statusSuspectedDamaged, kNotDecoded},
      {"JFIF 2.01 photo with overwritten data", ".jpg", jfif2Overwritten, statusSuspectedDamaged,
       kNotDecoded},
      {"jpeg stored as .png", ".png", jpeg, statusLikelyRecoverable, kDecoded, true},
      {"png", ".png", png, statusLikelyRecoverable, kDecoded, true},
      {"png 7x100", ".png", test::makePNG(7, 100), statusSuspectedDamaged, kNotDecoded},
      {"png with a bad ancillary CRC", ".png", badCrc, statusSuspectedDamaged, kNotDecoded},
      {"png cut", ".png", cut(png, png.size() - 12), statusSuspectedDamaged, kNotDecoded},
      {"gif", ".gif", gif, statusLikelyRecoverable, kDecoded, true},
      {"gif cut after its first frame", ".gif", cut(gif, test::gifFirstFrameEnd(gif)),
       statusLikelyRecoverable, kDecoded, true},
      {"gif cut inside its first frame", ".gif", cut(gif, test::gifFirstFrameEnd(gif) - 3),
       statusSuspectedDamaged, kNotDecoded},
      {"bmp 1x1", ".bmp", test::makeBMP(1, 1), statusLikelyRecoverable, kDecoded, true},
      {"bmp 3x3 (below the general minimum)", ".bmp", test::makeBMP(3, 3), statusLikelyRecoverable,
       kDecoded, true},
      {"bmp truncated", ".bmp", cut(test::makeBMP(4, 4), 60), statusSuspectedDamaged, kNotDecoded},
      {"bmp never goes to the general decoders", ".bmp", jpeg, statusSuspectedDamaged, kNotDecoded},
      {"overwritten with zeros", ".jpg", Bytes(4096, 0), statusSuspectedDamaged, kNotDecoded},
  });
}

TEST(StructureChecks, OnePixelBmpGivesAOnePixelThumbnail) {
  const Verdict v = validateRecoveredData(".bmp", test::makeBMP(1, 1));
  ASSERT_FALSE(v.thumbnail.empty());
  // The frame header (SOF0) holds height and width after its length and precision.
  for (std::size_t at = 2; at + 8 < v.thumbnail.size(); ++at) {
    // With the marker at "at", the length takes at+2 and at+3, the precision at+4, the height at+5
    // and at+6, and the width at+7 and at+8, high byte first. Bytes 0 and 1 thus give 0 << 8 | 1 =
    // 1. The loop bound keeps at+8 inside the data.
    if (v.thumbnail[at] == 0xFF && v.thumbnail[at + 1] == 0xC0) {
      EXPECT_EQ(v.thumbnail[at + 5] << 8 | v.thumbnail[at + 6], 1);
      EXPECT_EQ(v.thumbnail[at + 7] << 8 | v.thumbnail[at + 8], 1);
      return;
    }
  }
  // Reached only if the loop finds no marker, so a thumbnail without a frame header cannot pass
  // unnoticed.
  FAIL() << "no frame header in the thumbnail";
}

TEST(StructureChecks, TransparentPixelsComeOutDark) {
  const Verdict v = validateRecoveredData(
      ".png", test::makePNG(16, 16, {.colour = test::PngColour::rgba, .alpha = 0}));
  ASSERT_FALSE(v.thumbnail.empty());
  Result<Image> thumbnail = decodeJPEG(v.thumbnail);
  ASSERT_TRUE(thumbnail);
  // A 16x16 picture shrinks to 8x8, so (4, 4) lies inside it, and +2 selects blue in the RGBA
  // pixel. The limit of 16 instead of an exact 0 leaves room for JPEG loss.
  EXPECT_LT(thumbnail->rgba[thumbnail->offset(4, 4) + 2], 16);  // blue 200 times alpha 0
}

// A RAW-like body: the header, filler, an embedded JPEG (or none), filler.
Bytes withPreview(Bytes header, bool preview) {
  Bytes out = std::move(header);
  // Neither filler value is 0xFF, so the filler cannot form a JPEG marker, and the embedded JPEG
  // is the only candidate a search can find.
  out.resize(out.size() + 64, 0x11);
  if (preview) {
    const Bytes jpeg = test::makeJPEG(160, 120);
    out.insert(out.end(), jpeg.begin(), jpeg.end());
  }
  out.resize(out.size() + 64, 0x22);
  return out;
}

TEST(StructureChecks, TiffAndTiffBasedRaw) {
  // The explicit length keeps the NUL byte. Built from the plain literal, the string would stop at
  // 3 bytes, which is the too-short case in the first row.
  const Bytes little = bytesOf(std::string("II*\0", 4));
  const Bytes big = bytesOf(std::string("MM\0*", 4));
  // The same missing preview leads to different verdicts. A .tif goes on to have its pages decoded
  // and fails, while a RAW extension is reported as recognised without a thumbnail. In the .arw
  // row, "MM" announces big-endian order but the 42 follows in little-endian order, so the header
  // is refused even though a good preview is present.
  runTable({
      {"tif of 3 bytes", ".tif", bytesOf("II*"), statusSuspectedDamaged, "TIFF 文件头不匹配"},
      {"tiff wrong header", ".tiff", withPreview(bytesOf("IIII"), true), statusSuspectedDamaged,
       "TIFF 文件头不匹配"},
      {"tif with preview", ".tif", withPreview(little, true), statusLikelyRecoverable,
       "TIFF 结构可识别，并提取到内嵌预览；仅展示低清缩略图", true},
      // Without a preview the pages are decoded: here there are none to find.
      {"big-endian tiff without preview", ".tiff", withPreview(big, false), statusSuspectedDamaged,
       "图片无法完整解码，数据可能已被覆盖"},
      {"tif of exactly the header", ".tif", little, statusSuspectedDamaged,
       "图片无法完整解码，数据可能已被覆盖"},
      {"nef with preview", ".nef", withPreview(little, true), statusLikelyRecoverable,
       "RAW 结构可识别，并提取到内嵌 JPEG 预览；仅展示低清缩略图", true},
      {"nef without preview", ".nef", withPreview(little, false), statusFormatRecognised,
       "RAW/TIFF 结构可识别；未找到可解码内嵌预览"},
      {"dng big-endian with preview", ".dng", withPreview(big, true), statusLikelyRecoverable,
       "RAW 结构可识别，并提取到内嵌 JPEG 预览；仅展示低清缩略图", true},
      {"arw wrong header", ".arw", withPreview(bytesOf("MM*\0"), true), statusSuspectedDamaged,
       "RAW/TIFF 文件头不匹配"},
  });
}

TEST(StructureChecks, CanonAndFujifilmRaw) {
  // "CR" stands at byte 8, right after the 8-byte TIFF header. The whole 12 bytes are required:
  // the row cut to 11 still contains "CR" but is refused.
  const Bytes cr2 = bytesOf(std::string("II*\0\x10\0\0\0CR\x02\0", 12));
  // The literal is split after \x18 because a hex escape takes in every hex digit that follows,
  // and the "f" of "ftyp" is one.
  const Bytes cr3 =
      concat({bytesOf(std::string("\0\0\0\x18"
                                  "ftypcrx \0\0\0\x01",
                                  16))});
  const Bytes raf = bytesOf("FUJIFILMCCD-RAW 0201");
  // Each format has a row with a wrong header and one with a right header but no preview. The
  // first is damage, the second only recognised. The wrong-header CR2 and CR3 rows do contain a
  // preview, which shows that the header is decisive.
  runTable({
      {"cr2 with preview", ".cr2", withPreview(cr2, true), statusLikelyRecoverable,
       "CR2 结构可识别，并提取到内嵌 JPEG 预览", true},
      {"cr2 without preview", ".cr2", withPreview(cr2, false), statusFormatRecognised,
       "CR2 结构可识别；未找到可解码内嵌预览"},
      {"cr2 without CR", ".cr2",
       withPreview(bytesOf(std::string("II*\0\x10\0\0\0XR\x02\0", 12)), true),
       statusSuspectedDamaged, "CR2 文件头不匹配"},
      {"cr2 of 11 bytes", ".cr2", cut(cr2, 11), statusSuspectedDamaged, "CR2 文件头不匹配"},
      {"cr3 with preview", ".cr3", withPreview(cr3, true), statusLikelyRecoverable,
       "CR3 容器可识别，并提取到内嵌 JPEG 预览", true},
      {"cr3 without preview", ".cr3", withPreview(cr3, false), statusFormatRecognised,
       "CR3 容器可识别；未找到可解码内嵌预览"},
      {"cr3 other brand", ".cr3",
       withPreview(bytesOf(std::string("\0\0\0\x18"
                                       "ftypisom",
                                       12)),
                   true),
       statusSuspectedDamaged, "CR3 容器头不匹配"},
      {"raf with preview", ".raf", withPreview(raf, true), statusLikelyRecoverable,
       "RAF 文件头正常，并提取到内嵌 JPEG 预览；仅展示低清缩略图", true},
      {"raf without preview", ".raf", withPreview(raf, false), statusFormatRecognised,
       "RAF 文件头正常；未找到可解码内嵌预览"},
      {"raf of 15 bytes", ".raf", bytesOf("FUJIFILMCCD-RAW"), statusSuspectedDamaged,
       "RAF 文件头不匹配"},
      {"raf misspelt", ".raf", bytesOf("FUJIFILMCCD_RAW 0201"), statusSuspectedDamaged,
       "RAF 文件头不匹配"},
  });
}

TEST(StructureChecks, WebPHeicAvif) {
  // Puts the brands at byte 8, after a 4-byte size and "ftyp". The size stays 0x20 however long
  // the brands are, so the brand at byte 60 is accepted although it lies beyond the declared 32
  // bytes.
  auto ftyp = [](std::string_view brands) {
    return concat({bytesOf(std::string("\0\0\0\x20"
                                       "ftyp",
                                       8)),
                   bytesOf(brands)});
  };
  // A compatible brand that starts at byte 60 ends at 64 and is seen; one at 64 is not.
  const Bytes late = concat({ftyp(std::string(52, 'x')), bytesOf("heic")});
  // 8 bytes of box header and 56 of filler put "heic" at byte 64; the 52 bytes of filler above put
  // it at 60.
  const Bytes tooLate = concat({ftyp(std::string(56, 'x')), bytesOf("heic")});
  // A right header hands the data to the decoders; these hold nothing after it, which is damage
  // and told apart from a wrong header by the note.
  constexpr std::string_view undecodable = "图片无法完整解码，数据可能已被覆盖";
  // All rows have the damaged status, so the note is what separates a refused header from an
  // accepted one with nothing to decode. The 11-byte WebP lacks only the final "P", and an AVIF
  // name is not satisfied by HEIC brands.
  runTable({
      {"webp", ".webp", bytesOf("RIFF\xFF\xFF\xFF\xFFWEBPVP8 "), statusSuspectedDamaged, undecodable},
      {"webp of 11 bytes", ".webp", bytesOf(std::string_view("RIFF\0\0\0\0WEB", 11)),
       statusSuspectedDamaged, "WebP 文件头不匹配"},
      {"riff but wave", ".webp", bytesOf(std::string_view("RIFF\0\0\0\0WAVEfmt ", 16)),
       statusSuspectedDamaged, "WebP 文件头不匹配"},
      {"heic major brand", ".heic", ftyp(std::string_view("heic\0\0\0\0mif1", 12)),
       statusSuspectedDamaged, undecodable},
      {"heif compatible brand only", ".heif", ftyp(std::string_view("abcd\0\0\0\0isommsf1", 16)),
       statusSuspectedDamaged, undecodable},
      {"brand ending at byte 64", ".heic", late, statusSuspectedDamaged, undecodable},
      {"brand starting at byte 64", ".heic", tooLate, statusSuspectedDamaged,
       "HEIC/HEIF 容器头不匹配"},
      {"heic without ftyp", ".heic", bytesOf(std::string("\0\0\0\x20moovheic", 12)),
       statusSuspectedDamaged, "HEIC/HEIF 容器头不匹配"},
      {"heic of 11 bytes", ".heic",
       bytesOf(std::string("\0\0\0\x20"
                           "ftyphei",
                           11)),
       statusSuspectedDamaged, "HEIC/HEIF 容器头不匹配"},
      {"avif", ".avif", ftyp("avif"), statusSuspectedDamaged, undecodable},
      {"avif sequence", ".avif", ftyp("avis"), statusSuspectedDamaged, undecodable},
      {"avif with heic brands", ".avif", ftyp("heicmif1"), statusSuspectedDamaged,
       "AVIF 容器头不匹配"},
  });
}

TEST(StructureChecks, PdfAndRtf) {
  constexpr std::string_view ok = "PDF 文件头和结束标记完整，恢复可能性较高";
  constexpr std::string_view bad = "PDF 结构校验失败，数据可能不完整";
  Bytes earlyEof = bytesOf("%PDF-1.7\n%%EOF\n");
  // The marker sits in the first 15 bytes and the rest of the 2 MiB is spaces, so a search of the
  // last MiB cannot meet it.
  earlyEof.resize(2 * 1048576, ' ');
  Bytes lateEof = bytesOf("%PDF-1.7\n");
  // Comes to 1048586 bytes. In the finished 2 MiB file the last MiB starts at 1048576, so the
  // marker appended next begins 10 bytes inside it.
  lateEof.resize(2 * 1048576 - 1048576 + 10, ' ');
  const Bytes tail = bytesOf("%%EOF");
  lateEof.insert(lateEof.end(), tail.begin(), tail.end());
  // Must follow the insertion: this padding brings the file to exactly 2 MiB and so fixes where
  // the last MiB begins.
  lateEof.resize(2 * 1048576, ' ');
  // The 15-byte row has both the header and the end marker, so its length alone makes it fail.
  // Text after the end marker does no harm.
  runTable({
      {"small pdf", ".pdf", bytesOf("%PDF-1.4\n1 0 obj\n%%EOF\n"), statusLikelyRecoverable, ok},
      {"garbage after the end marker", ".pdf", bytesOf("%PDF-1.4\n%%EOF\ngarbage garbage"),
       statusLikelyRecoverable, ok},
      {"15 bytes", ".pdf", bytesOf("%PDF-1.4 %%EOF "), statusSuspectedDamaged, bad},
      {"no end marker", ".pdf", bytesOf("%PDF-1.4\n1 0 obj\nendobj\n"), statusSuspectedDamaged,
       bad},
      {"no header", ".pdf", bytesOf("%PDX-1.4\n1 0 obj\n%%EOF\n"), statusSuspectedDamaged, bad},
      {"end marker only in the first MiB of 2", ".pdf", earlyEof, statusSuspectedDamaged, bad},
      {"end marker inside the last MiB", ".pdf", lateEof, statusLikelyRecoverable, ok},
  });
  // White space before the header is skipped, including Unicode spaces, but the length is checked
  // on the untrimmed data. Thus "{\rtf" with 5 bytes fails, and the same text after one space, 6
  // bytes, passes. The row of 10 spaces is long enough but leaves nothing to match.
  runTable({
      {"rtf", ".rtf", bytesOf("{\\rtf1\\ansi hello}"), statusLikelyRecoverable, "RTF 文件头正常"},
      {"blank lines first", ".rtf", bytesOf("\r\n\r\n\t {\\rtf1}"), statusLikelyRecoverable,
       "RTF 文件头正常"},
      {"unicode spaces around", ".rtf", bytesOf("\u3000\u00A0{\\rtf1}\u2029"),
       statusLikelyRecoverable, "RTF 文件头正常"},
      {"5 bytes", ".rtf", bytesOf("{\\rtf"), statusSuspectedDamaged, "RTF 文件头不匹配"},
      {"6 bytes with space", ".rtf", bytesOf(" {\\rtf"), statusLikelyRecoverable, "RTF 文件头正常"},
      {"not rtf", ".rtf", bytesOf("{\\rtx1 hello}"), statusSuspectedDamaged, "RTF 文件头不匹配"},
      {"only spaces", ".rtf", bytesOf("          "), statusSuspectedDamaged, "RTF 文件头不匹配"},
  });
}

TEST(StructureChecks, LegacyOffice) {
  Bytes ole = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  // 512 bytes is the shortest length accepted; the row cut to 511 fails with the same signature.
  // The zeros after the signature show that nothing further in the header is examined.
  ole.resize(512, 0);
  Bytes wrong = ole;
  // Changes only the last of the eight signature bytes, from 0xE1 to 0xE0, so a comparison that
  // stopped early would be caught.
  wrong[7] = 0xE0;
  constexpr std::string_view ok = "旧版 Office OLE 复合文档头完整，恢复可能性较高";
  constexpr std::string_view bad = "旧版 Office OLE 文件头不匹配";
  runTable({
      {"doc of 512 bytes", ".doc", ole, statusLikelyRecoverable, ok},
      {"xls", ".xls", ole, statusLikelyRecoverable, ok},
      {"ppt", ".ppt", ole, statusLikelyRecoverable, ok},
      {"doc of 511 bytes", ".doc", cut(ole, 511), statusSuspectedDamaged, bad},
      {"wrong signature", ".doc", wrong, statusSuspectedDamaged, bad},
  });
}

TEST(StructureChecks, OfficeOpenXmlAndZip) {
  using test::makeZIP;
  constexpr std::string_view ok = "Office Open XML 压缩包和主文档结构可正常读取";
  constexpr std::string_view bad = "Office Open XML 结构校验失败";
  const test::ZipEntry types{"[Content_Types].xml", "<Types/>"};
  // Reused below as the wrong kind of document under .xlsx, and in cut form for the damaged .docx
  // and .zip rows.
  const Bytes docx = makeZIP({types, {"_rels/.rels", ""}, {"word/document.xml", "<w/>"}});
  // A document needs the content types entry and the main part belonging to its extension. Names
  // match regardless of case, with backslashes read as slashes, and the order of entries does not
  // matter. The path must match from the start, so "x/word/document.xml" does not count. Empty
  // parts pass, since only the names are looked at.
  runTable({
      {"docx", ".docx", docx, statusLikelyRecoverable, ok},
      {"upper-case names", ".docx",
       makeZIP({{"[CONTENT_TYPES].XML", ""}, {"WORD/Document.XML", ""}}), statusLikelyRecoverable,
       ok},
      {"backslash names", ".docx", makeZIP({{"word\\document.xml", ""}, types}),
       statusLikelyRecoverable, ok},
      {"xlsx", ".xlsx", makeZIP({types, {"xl/workbook.xml", ""}}), statusLikelyRecoverable, ok},
      {"pptx", ".pptx", makeZIP({{"ppt/presentation.xml", ""}, types}), statusLikelyRecoverable,
       ok},
      {"no content types", ".docx", makeZIP({{"word/document.xml", ""}}), statusSuspectedDamaged,
       bad},
      {"other main part", ".xlsx", docx, statusSuspectedDamaged, bad},
      {"part in a sub-folder", ".docx", makeZIP({types, {"x/word/document.xml", ""}}),
       statusSuspectedDamaged, bad},
      {"directory cut", ".docx", cut(docx, docx.size() - 30), statusSuspectedDamaged, bad},
      {"not a zip", ".pptx", bytesOf("PK but nothing more"), statusSuspectedDamaged, bad},
  });
  // For a plain .zip the central directory decides, so overwritten local headers still pass.
  // Announcing 2 entries when 1 is there fails, and so does losing the last byte, which belongs to
  // the record closing the archive.
  runTable({
      {"zip", ".zip", makeZIP({{"a.txt", "x"}}), statusLikelyRecoverable, "ZIP 中央目录可正常读取"},
      {"zip64", ".zip", makeZIP({{"a.txt", "x"}}, {.zip64 = true}), statusLikelyRecoverable,
       "ZIP 中央目录可正常读取"},
      {"local headers overwritten", ".zip", makeZIP({{"a.txt", "x"}}, {.breakLocalHeaders = true}),
       statusLikelyRecoverable, "ZIP 中央目录可正常读取"},
      {"entries missing", ".zip", makeZIP({{"a.txt", "x"}}, {.announcedEntries = 2}),
       statusSuspectedDamaged, "ZIP 结构校验失败"},
      {"zip cut", ".zip", cut(docx, docx.size() - 1), statusSuspectedDamaged, "ZIP 结构校验失败"},
  });
}

}  // namespace
}  // namespace vantrel
