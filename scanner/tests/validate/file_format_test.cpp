// The families' own knowledge on small files: which file starts at the first byte (its kind told
// from its structure), and where it ends, with other bytes behind it as on a card.
#include "validate/file_format.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "fixture_images.h"
#include "image_fixtures.h"
#include "validate/item.h"

namespace vantrel {
namespace {

using Kind = CarveEnd::Kind;
using test::bytesOf;
using test::concat;

// Each value is cut to its low eight bits, so one list can mix character literals and plain
// numbers.
Bytes numbers(std::initializer_list<int> values) {
  Bytes b;
  for (int v : values) b.push_back(static_cast<std::uint8_t>(v));
  return b;
}

// Writes over four bytes that must already exist, highest byte first (shifts 24, 16, 8, 0);
// nothing here grows the buffer.
void putBE32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
void putLE16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void putLE32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A box: size, type, contents.
Bytes box(std::string_view type, std::size_t contentBytes, std::uint8_t fill = 0x5A) {
  // The size field counts its own 8 header bytes: box("free", 8) stores 16, and box("wide", 0) is
  // a bare header that stores 8.
  Bytes b(8 + contentBytes, fill);
  putBE32(b, 0, static_cast<std::uint32_t>(b.size()));
  std::copy(type.begin(), type.end(), b.begin() + 4);
  return b;
}

// The contents are the major brand, a four-byte minor version of zero, then the compatible brands,
// laid over the filler that box() put there. With two compatible brands that is 16 bytes of
// contents in a box of 24.
Bytes ftyp(std::string_view major, std::initializer_list<std::string_view> compatible) {
  std::string content(major);
  // The explicit length matters: built from the literal alone, the string would stop at the first
  // zero and add nothing, and the first compatible brand would slide into the version field.
  content += std::string("\0\0\0\0", 4);
  for (std::string_view brand : compatible) content += brand;
  Bytes b = box("ftyp", content.size());
  std::copy(content.begin(), content.end(), b.begin() + 8);
  return b;
}

// The size field counts the form name and the contents but not the 8 bytes before them:
// riff("WAVE", 100) is 112 bytes long and stores 104. No pad byte is added for an odd size; the
// caller appends it.
Bytes riff(std::string_view form, std::uint32_t contentBytes) {
  Bytes b(12 + contentBytes, 0x33);
  std::copy_n("RIFF", 4, b.begin());
  putLE32(b, 4, 4 + contentBytes);
  std::copy(form.begin(), form.end(), b.begin() + 8);
  return b;
}

// An OLE document of 512-byte sectors: the header, one FAT sector (sector 0), the directory
// (sector 1) naming `stream`, and `dataSectors` sectors of data after it.
Bytes ole(std::u16string_view stream, int dataSectors) {
  // The three extra sectors are header, FAT and directory. The header takes the first 512 bytes,
  // so sector n starts at 512 * (n + 1): the FAT at 512, the directory at 1024, data from 1536.
  Bytes b(512 * (3 + dataSectors), 0x11);
  const std::uint8_t signature[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::copy(std::begin(signature), std::end(signature), b.begin());
  // The sector size as a power of two: 2^9 = 512.
  putLE16(b, 30, 9);
  putLE32(b, 44, 1);       // one FAT sector
  putLE32(b, 48, 1);       // the directory at sector 1
  // The end-of-chain mark, with a count of 0 after it: there are no further sectors listing FAT
  // sectors beyond the 109 slots in the header.
  putLE32(b, 68, 0xFFFFFFFE);
  putLE32(b, 72, 0);
  // The header's own list of FAT sectors: slot 0 names sector 0, the other 108 are marked unused.
  for (int i = 0; i < 109; ++i) putLE32(b, 76 + 4 * i, i == 0 ? 0 : 0xFFFFFFFF);
  Bytes fat(512, 0xFF);  // every sector free ...
  putLE32(fat, 0, 0xFFFFFFFD);  // ... but the FAT's own,
  putLE32(fat, 4, 0xFFFFFFFE);  // the directory's,
  for (int i = 0; i < dataSectors; ++i) {  // and the data's chain
    // Data starts at sector 2, whose FAT entry is at byte 8. With four data sectors, entries 2, 3
    // and 4 hold 3, 4 and 5, and entry 5 holds the end-of-chain mark.
    putLE32(fat, 8 + 4 * i, i + 1 == dataSectors ? 0xFFFFFFFE : 3 + i);
  }
  std::copy(fat.begin(), fat.end(), b.begin() + 512);
  Bytes directory(512, 0);
  const std::u16string names[] = {u"Root Entry", std::u16string(stream)};
  // Directory entries are 128 bytes each. Just the name and its length are filled in; the other
  // fields stay zero, so the kind can be told from the stream's name but not from its size or
  // start.
  for (int e = 0; e < 2; ++e) {
    for (std::size_t i = 0; i < names[e].size(); ++i) putLE16(directory, 128 * e + 2 * i, names[e][i]);
    // The length is in bytes and includes the closing zero character: "WordDocument" has 12
    // characters and stores 26.
    putLE16(directory, 128 * e + 64, static_cast<std::uint16_t>(2 * (names[e].size() + 1)));
  }
  std::copy(directory.begin(), directory.end(), b.begin() + 1024);
  return b;
}

// A little-endian TIFF entry: tag, type, count, and the value or offset field.
struct TiffEntry {
  std::uint16_t tag;
  std::uint16_t type;
  std::uint32_t count;
  std::uint32_t value;
};
// The type decides how many bytes one value takes: 1 for byte, ASCII and undefined, 2 for short, 4
// for long. When count times that size is over 4, the entry's value field holds an offset instead
// of the value.
constexpr std::uint16_t tiffShort = 3, tiffLong = 4, tiffAscii = 2, tiffByte = 1, tiffUndefined = 7;

// Writes an IFD of `entries` at `at` of `b` (grown as needed), with `next` as its next offset.
void putIfd(Bytes& b, std::size_t at, std::initializer_list<TiffEntry> entries, std::uint32_t next = 0) {
  // Two bytes of entry count, 12 per entry, four for the next IFD's offset. Two entries at 8 end
  // at 8 + 2 + 24 + 4 = 38, a length some cases below expect.
  const std::size_t end = at + 2 + 12 * entries.size() + 4;
  // Growing never shortens the buffer or touches bytes already there, so several IFDs can be
  // written into one file in any order.
  if (b.size() < end) b.resize(end, 0x77);
  putLE16(b, at, static_cast<std::uint16_t>(entries.size()));
  std::size_t e = at + 2;
  for (const TiffEntry& entry : entries) {
    putLE16(b, e, entry.tag);
    putLE16(b, e + 2, entry.type);
    putLE32(b, e + 4, entry.count);
    putLE32(b, e + 8, entry.value);
    e += 12;
  }
  // After the loop e stands just behind the last entry, where the next offset belongs; 0 ends the
  // chain.
  putLE32(b, e, next);
}

// A little-endian TIFF of `size` bytes whose IFD0 at 8 holds `entries`.
Bytes tiff(std::size_t size, std::initializer_list<TiffEntry> entries, std::uint32_t next = 0) {
  // The filler is not zero, so a field nobody wrote reads as a large number and not as an empty
  // one.
  Bytes b(size, 0x77);
  std::copy_n("II*\0", 4, b.begin());
  putLE32(b, 4, 8);
  putIfd(b, 8, entries, next);
  return b;
}

// Copies exactly the view's length, so a closing zero is written when the view was made with a
// length that includes it. The text must fit in the buffer, which is not grown.
void putText(Bytes& b, std::size_t at, std::string_view text) {
  std::copy(text.begin(), text.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}

// What the search gave for one buffer. The length goes with the kind: the file's end when
// complete, the place where the structure stops holding when broken, and how far the available
// bytes reach when more are needed.
struct Found {
  std::string family;
  std::string ext;
  Kind kind;
  std::uint64_t length;
};

// Runs the two steps under test in their order: fileStartingAt picks family and extension from the
// head, then that family's measure, given the extension, walks the bytes to the end. The tests for
// where files end all compare through this function.
Found find(const Bytes& bytes) {
  MemoryCarveBytes carve(bytes);
  // A view's first() must not ask for more than it has, and many buffers here are short; one case
  // has just two bytes.
  const ByteView head = ByteView(bytes).first(std::min(bytes.size(), formatHeadBytes));
  const std::optional<FoundFormat> found = fileStartingAt(head, carve);
  // Empty names stand for "no family took it". The kind and length given here are placeholders
  // that expectFound does not compare.
  if (!found) return {"", "", Kind::broken, 0};
  const CarveEnd end = found->format->measure(found->ext, carve);
  return {std::string(found->format->name), std::string(found->ext), end.kind, end.length};
}

// A file's bytes and what finding it must give: its family and extension (both empty when
// nothing is found), and then how and where it ends.
struct FoundCase {
  std::string what;
  Bytes bytes;
  Found expected;
};

void expectFound(std::span<const FoundCase> cases) {
  for (const FoundCase& c : cases) {
    // Adds the case's name to a failure message, since all cases share the same expectation lines.
    SCOPED_TRACE(c.what);
    const Found found = find(c.bytes);
    EXPECT_EQ(found.family, c.expected.family);
    EXPECT_EQ(found.ext, c.expected.ext);
    // Without a family there is no end to compare, so the kind and length written in such a case
    // have no effect.
    if (c.expected.family.empty()) continue;
    EXPECT_EQ(found.kind, c.expected.kind);
    EXPECT_EQ(found.length, c.expected.length);
  }
}

TEST(FileFormats, EachFamilyTellsItsKindAndEndsWhereItsStructureSays) {
  const Bytes junk(3000, 0xC3);  // what lies behind a file on a card
  const Bytes zeros(3000, 0);
  const Bytes heic = concat({ftyp("heic", {"mif1", "heic"}), box("meta", 300), box("mdat", 5000)});
  // The brands still name the kind, so this is found as .heic; without the meta box its end is
  // expected as broken, at the last real box before the zeros.
  const Bytes heicNoMeta = concat({ftyp("heic", {"mif1", "heic"}), box("mdat", 5000)});
  const Bytes avif = concat({ftyp("avif", {"mif1", "avif", "miaf"}), box("meta", 200), box("mdat", 900)});
  // The moov box comes after the media data, so the walk has to pass 7000 bytes of mdat before the
  // file can count as whole.
  const Bytes mp4 = concat({ftyp("isom", {"isom", "iso2", "mp41"}), box("free", 8), box("mdat", 7000),
                            box("moov", 600)});
  // The last box claims 608 bytes but 508 are left. That is expected as needMore with the length
  // of what is there, not as broken.
  const Bytes mp4Cut(mp4.begin(), mp4.end() - 100);
  // Brands are four characters, so "qt" is padded with two spaces.
  const Bytes mov = concat({ftyp("qt  ", {"qt  "}), box("wide", 0), box("mdat", 4000), box("moov", 300)});
  const Bytes cr3 = concat({ftyp("crx ", {"crx ", "isom"}), box("moov", 400), box("uuid", 100),
                            box("mdat", 3000)});
  // The major brand decides here: "isom" among the compatible brands must not turn an audio file
  // into an MP4.
  const Bytes m4a = concat({ftyp("M4A ", {"M4A ", "isom"}), box("moov", 100)});
  // The file is 12 + 1001 = 1013 bytes and its size field says 1005; the case adds one zero byte
  // and expects 1014.
  const Bytes webp = riff("WEBP", 1001);  // an odd size: a pad byte follows
  // The second list continues the first, so the end is 5012 + 3012 = 8024. Stopping after the
  // first size field would cut the clip.
  const Bytes avi = concat({riff("AVI ", 5000), riff("AVIX", 3000)});
  const Bytes wave = riff("WAVE", 100);
  const Bytes pdf = bytesOf("%PDF-1.7\n1 0 obj\n<<>>\nendobj\ntrailer\n<<>>\n%%EOF\n");
  // An update is appended behind the first %%EOF, so that mark is not the end; the last one is,
  // and its two line-end bytes count towards the length.
  const Bytes pdfUpdated = concat({pdf, bytesOf("2 0 obj\n<<>>\nendobj\nxref\n0 1\ntrailer\n<<>>\n%%EOF\r\n")});
  // The end is found by matching braces, with two traps. Escaped braces do not count, and the
  // three bytes after "\\bin3 " are raw data: counting them as closing braces would end the file
  // before " b}}".
  const Bytes rtf = bytesOf("{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 a \\{ not a group \\} {\\bin3 }}} b}}");
  // This and the next archive differ in the path of their second entry, word/ against xl/, and
  // that is what separates .docx from .xlsx.
  const Bytes docx = test::makeZIP({{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", "<w:document/>"}});
  const Bytes xlsx = test::makeZIP({{"[Content_Types].xml", "<Types/>"}, {"xl/workbook.xml", "<workbook/>"}});
  const Bytes zip = test::makeZIP({{"a.txt", "hello"}, {"b.txt", "world"}});
  const Bytes zip64 = test::makeZIP({{"a.txt", "hello"}}, {.zip64 = true});
  // The comment lies behind the archive's end record, so the expected length has to include it.
  const Bytes zipWithComment = test::makeZIP({{"a.txt", "hello"}}, {.comment = "a comment"});
  const Bytes doc = ole(u"WordDocument", 4);
  const Bytes xls = ole(u"Workbook", 2);
  const Bytes ppt = ole(u"PowerPoint Document", 6);
  // The container is well formed, but its stream name belongs to none of the three document kinds
  // above, so nothing may be found.
  const Bytes msi = ole(u"SummaryInformation", 1);

  // Expected lengths come from the buffers before junk or zeros are added, so a measure that runs
  // into the following bytes, or stops early, fails its case.
  const FoundCase cases[] = {
      {"HEIC", concat({heic, junk}), {"ISO media", ".heic", Kind::complete, heic.size()}},
      {"HEIC without its item list", concat({heicNoMeta, zeros}), {"ISO media", ".heic", Kind::broken, heicNoMeta.size()}},
      {"AVIF", concat({avif, junk}), {"ISO media", ".avif", Kind::complete, avif.size()}},
      {"MP4, index last", concat({mp4, zeros}), {"ISO media", ".mp4", Kind::complete, mp4.size()}},
      {"MP4 cut by the area's end", mp4Cut, {"ISO media", ".mp4", Kind::needMore, mp4Cut.size()}},
      {"MOV", concat({mov, junk}), {"ISO media", ".mov", Kind::complete, mov.size()}},
      {"CR3", concat({cr3, junk}), {"ISO media", ".cr3", Kind::complete, cr3.size()}},
      {"audio-only MP4", m4a, {"", "", Kind::broken, 0}},
      {"WebP with its pad byte", concat({webp, Bytes{0}, junk}), {"RIFF", ".webp", Kind::complete, webp.size() + 1}},
      {"AVI over two RIFF lists", concat({avi, junk}), {"RIFF", ".avi", Kind::complete, avi.size()}},
      {"WAVE", wave, {"", "", Kind::broken, 0}},
      {"PDF", concat({pdf, junk}), {"PDF", ".pdf", Kind::complete, pdf.size()}},
      {"PDF with an update", concat({pdfUpdated, zeros}), {"PDF", ".pdf", Kind::complete, pdfUpdated.size()}},
      {"RTF", concat({rtf, junk}), {"RTF", ".rtf", Kind::complete, rtf.size()}},
      {"DOCX", concat({docx, junk}), {"ZIP", ".docx", Kind::complete, docx.size()}},
      {"XLSX", concat({xlsx, zeros}), {"ZIP", ".xlsx", Kind::complete, xlsx.size()}},
      {"ZIP", concat({zip, junk}), {"ZIP", ".zip", Kind::complete, zip.size()}},
      {"ZIP64", concat({zip64, junk}), {"ZIP", ".zip", Kind::complete, zip64.size()}},
      {"ZIP with a comment", concat({zipWithComment, junk}), {"ZIP", ".zip", Kind::complete, zipWithComment.size()}},
      {"DOC", concat({doc, junk}), {"OLE", ".doc", Kind::complete, doc.size()}},
      {"XLS", concat({xls, junk}), {"OLE", ".xls", Kind::complete, xls.size()}},
      {"PPT", concat({ppt, junk}), {"OLE", ".ppt", Kind::complete, ppt.size()}},
      {"an OLE file of no kind of ours", msi, {"", "", Kind::broken, 0}},
  };
  expectFound(cases);
}

TEST(FileFormats, PicturesEndWhereTheirStructureSays) {
  // SOI, an APP0 segment, a scan header, entropy-coded data with a stuffed byte and a restart
  // marker, EOI.
  const Bytes jpeg = numbers({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x4A, 0x46, 0xFF, 0xDA, 0x00,
                              0x03, 0x01, 0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD3, 0x56, 0xFF, 0xD9});
  Bytes jpegBroken = jpeg;
  // Offset 8 follows SOI (2 bytes) and the APP0 segment (2 for its marker, 4 for its length and
  // data). The break is expected exactly there, with the part before it still read as a JPEG.
  jpegBroken[8] = 0x12;  // where the scan marker should stand
  // Without EOI nothing stops the entropy-coded data, so it runs to the end of the 20 bytes left
  // and asks for more.
  const Bytes jpegCut(jpeg.begin(), jpeg.end() - 2);
  const Bytes png = test::makePNG(8, 8);
  Bytes pngHuge = png;
  // The top byte of the length field of the first chunk, which follows the 8-byte signature; the
  // end is expected as broken at that chunk's start.
  pngHuge[8] = 0x80;  // IHDR claims 2 GiB
  // GIF: header, screen with a 2-entry table, an extension, an image with its table, trailer.
  const Bytes gif = numbers({'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 9,
                             9, 9, 0x21, 0xF9, 4, 0, 0, 0, 0, 0, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0,
                             0x80, 1, 1, 1, 2, 2, 2, 2, 2, 0x44, 0x01, 0, 0x3B});
  Bytes gifOdd = gif;
  // Offset 19 is the extension's first byte: 6 bytes of header, 7 of screen and 2 * 3 of colour
  // table come before it.
  gifOdd[19] = 0x99;  // no such block
  const Bytes more(100, 0xAB);
  const FoundCase cases[] = {
      {"JPEG", jpeg, {"JPEG", ".jpg", Kind::complete, jpeg.size()}},
      {"JPEG, more behind", concat({jpeg, more}), {"JPEG", ".jpg", Kind::complete, jpeg.size()}},
      {"JPEG broken", jpegBroken, {"JPEG", ".jpg", Kind::broken, 8}},
      {"JPEG cut", jpegCut, {"JPEG", ".jpg", Kind::needMore, jpegCut.size()}},
      {"PNG", concat({png, more}), {"PNG", ".png", Kind::complete, png.size()}},
      {"PNG with a huge chunk", pngHuge, {"PNG", ".png", Kind::broken, 8}},
      {"GIF", concat({gif, more}), {"GIF", ".gif", Kind::complete, gif.size()}},
      {"GIF with an unknown block", gifOdd, {"GIF", ".gif", Kind::broken, 19}},
      {"not a JPEG", numbers({0xFF, 0xD8, 0x00, 1, 2, 3}), {"", "", Kind::broken, 0}},
      {"fewer bytes than a signature", numbers({0x89, 'P'}), {"", "", Kind::broken, 0}},
  };
  expectFound(cases);
}

// Holds the same three parts as FoundCase. It goes with the overload below, whose vector can be
// built from a braced list in the call itself, while the span overload is handed a named array.
struct Case {
  std::string what;
  Bytes bytes;
  Found expected;
};

void expectFound(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Found found = find(c.bytes);
    EXPECT_EQ(found.family, c.expected.family);
    EXPECT_EQ(found.ext, c.expected.ext);
    if (c.expected.family.empty()) continue;
    EXPECT_EQ(found.kind, c.expected.kind);
    EXPECT_EQ(found.length, c.expected.length);
  }
}

// The image width, 16 pixels. IFD0 needs it to be taken for a picture at all, as the case without
// a width shows, so nearly every IFD here starts with it.
constexpr TiffEntry width16{0x100, tiffShort, 1, 16};

TEST(FileFormats, TiffAndItsRawsEndAtTheFarthestPartTheirIfdsName) {
  const Bytes junk(3000, 0xC3);
  // Tag 0x111 gives the strips' offsets and 0x117 their lengths. The one strip ends at 200 + 1000
  // = 1200, the size of the file.
  const Bytes plain = tiff(1200, {width16, {0x111, tiffLong, 1, 200}, {0x117, tiffLong, 1, 1000}});
  // Two strips, their offsets and lengths out of line; the second strip ends the file.
  Bytes strips = tiff(1500, {width16, {0x111, tiffLong, 2, 100}, {0x117, tiffLong, 2, 108}});
  // With a count of 2 the values no longer fit their field, so the entries point at lists: offsets
  // at 100 and 104, lengths at 108 and 112. The strips end at 300 + 500 = 800 and 1300 + 200 =
  // 1500.
  putLE32(strips, 100, 300);
  putLE32(strips, 104, 1300);
  putLE32(strips, 108, 500);
  putLE32(strips, 112, 200);
  // Tag 0x10F is the maker's name, the one thing that sets this file and the next apart from a
  // plain TIFF. Its 18 bytes, closing zero included, do not fit the field and lie at 120.
  Bytes nef = tiff(900, {width16, {0x10F, tiffAscii, 18, 120}, {0x111, tiffLong, 1, 200},
                         {0x117, tiffLong, 1, 700}});
  putText(nef, 120, std::string_view("NIKON CORPORATION\0", 18));
  Bytes arw = tiff(900, {width16, {0x10F, tiffAscii, 5, 120}, {0x111, tiffLong, 1, 200},
                         {0x117, tiffLong, 1, 700}});
  putText(arw, 120, std::string_view("SONY\0", 5));
  // DNG: the raw data in a SubIFD, IFD0 without image data of its own.
  Bytes dng = tiff(3000, {width16, {0x14A, tiffLong, 1, 400}, {0xC612, tiffByte, 4, 0x00000401}});
  // Following tag 0x14A to 400 gives the end, 1000 + 2000 = 3000. Tag 0xC612 in IFD0 marks the
  // file as DNG; its four version bytes fit the value field.
  putIfd(dng, 400, {width16, {0x111, tiffLong, 1, 1000}, {0x117, tiffLong, 1, 2000}});
  // CR2: IFD0 at 16 holds the preview JPEG; the next IFD the raw strips.
  Bytes cr2(2600, 0x77);
  // The "CR" mark takes bytes 8 to 11, so IFD0 stands at 16 and tiff(), which puts it at 8, cannot
  // be used.
  std::copy_n("II*\0\x10\0\0\0CR\x02\0", 12, cr2.begin());
  // The preview ends at 300 + 800 = 1100 and the strip of the IFD at 600 at 1200 + 1400 = 2600, so
  // a walk that stopped after IFD0 would cut the raw data off.
  putIfd(cr2, 16, {width16, {0x201, tiffLong, 1, 300}, {0x202, tiffLong, 1, 800}}, 600);
  putIfd(cr2, 600, {width16, {0x111, tiffLong, 1, 1200}, {0x117, tiffLong, 1, 1400}});
  // Big-endian, the farthest part a maker note in the EXIF IFD.
  Bytes motorola(2500, 0x77);
  std::copy_n("MM\0*\0\0\0\x08", 8, motorola.begin());
  const auto putBE16 = [&](std::size_t at, std::uint16_t v) {
    motorola[at] = static_cast<std::uint8_t>(v >> 8);
    motorola[at + 1] = static_cast<std::uint8_t>(v);
  };
  // Big-endian twin of putIfd for this one buffer, which must already be large enough. Here `at`
  // itself moves on by 12 per entry, so the 2 bytes of the entry count are added at each write.
  const auto putBEIfd = [&](std::size_t at, std::initializer_list<TiffEntry> entries) {
    putBE16(at, static_cast<std::uint16_t>(entries.size()));
    for (const TiffEntry& e : entries) {
      putBE16(at + 2, e.tag);
      putBE16(at + 4, e.type);
      putBE32(motorola, at + 6, e.count);
      putBE32(motorola, at + 10, e.value);
      at += 12;
    }
    putBE32(motorola, at + 2, 0);
  };
  // A short sits at the start of its four-byte field, which in big-endian order is the upper half;
  // hence the shift by 16.
  putBEIfd(8, {{0x100, tiffShort, 1, 16u << 16}, {0x111, tiffLong, 1, 200}, {0x117, tiffLong, 1, 300},
               {0x8769, tiffLong, 1, 600}});
  // 500 one-byte values from 2000 end at 2500. The strip ends at 500, so the maker note alone sets
  // the end.
  putBEIfd(600, {{0x927C, tiffUndefined, 500, 2000}});
  // BigTIFF: 8-byte counts and offsets, 20-byte entries.
  Bytes big(1000, 0x77);
  // "+" is 43, the BigTIFF version number. Then come the offset size 8, a zero, and IFD0's offset
  // 16 as eight bytes.
  std::copy_n("II+\0\x08\0\0\0\x10\0\0\0\0\0\0\0", 16, big.begin());
  const auto putLE64 = [&](std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) big[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  putLE64(16, 3);
  const std::uint16_t long8 = 16;
  const TiffEntry bigEntries[] = {width16, {0x111, long8, 1, 300}, {0x117, long8, 1, 700}};
  // Entries start at 24, behind the eight-byte count: tag at +0, type at +2, count at +4, value at
  // +12, 20 bytes in all. The next offset therefore lands at 24 + 3 * 20 = 84.
  for (std::size_t i = 0; i < 3; ++i) {
    putLE16(big, 24 + 20 * i, bigEntries[i].tag);
    putLE16(big, 26 + 20 * i, bigEntries[i].type);
    putLE64(28 + 20 * i, bigEntries[i].count);
    putLE64(36 + 20 * i, bigEntries[i].value);
  }
  putLE64(84, 0);

  expectFound({
      {"TIFF, one strip", concat({plain, junk}), {"TIFF", ".tif", Kind::complete, plain.size()}},
      {"TIFF, strips out of line", concat({strips, junk}), {"TIFF", ".tif", Kind::complete, strips.size()}},
      {"NEF", concat({nef, junk}), {"TIFF", ".nef", Kind::complete, nef.size()}},
      {"ARW", concat({arw, junk}), {"TIFF", ".arw", Kind::complete, arw.size()}},
      {"DNG, raw data in a SubIFD", concat({dng, junk}), {"TIFF", ".dng", Kind::complete, dng.size()}},
      {"CR2, raw strips in the second IFD", concat({cr2, junk}), {"TIFF", ".cr2", Kind::complete, cr2.size()}},
      {"big-endian, maker note in the EXIF IFD", concat({motorola, junk}),
       {"TIFF", ".tif", Kind::complete, motorola.size()}},
      {"BigTIFF", concat({big, junk}), {"TIFF", ".tif", Kind::complete, big.size()}},
      {"TIFF cut by the area's end", Bytes(plain.begin(), plain.begin() + 900),
       {"TIFF", ".tif", Kind::needMore, 900}},
  });
}

TEST(FileFormats, HostileTiffStructuresAreRefusedOrEndTheWalkWithoutClaimingAWholeFile) {
  const Bytes junk(3000, 0xC3);
  // IFD0 -> IFD1 -> IFD0 again: the loop ends the chain, the parts seen give the end.
  Bytes loop = tiff(1300, {width16, {0x111, tiffLong, 1, 200}, {0x117, tiffLong, 1, 100}}, 600);
  // This IFD's strip ends at 1000 + 300 = 1300, the file's size, so the second IFD has to be used
  // before the way back to 8 is dropped.
  putIfd(loop, 600, {width16, {0x111, tiffLong, 1, 1000}, {0x117, tiffLong, 1, 300}}, 8);
  // The next offset is 8, IFD0's own place. One visit already gives the end, 200 + 1000 = 1200.
  const Bytes selfLoop = tiff(1200, {width16, {0x111, tiffLong, 1, 200}, {0x117, tiffLong, 1, 1000}}, 8);
  Bytes manyEntries = tiff(1200, {width16, {0x111, tiffLong, 1, 200}, {0x117, tiffLong, 1, 1000}});
  // Writes over the entry count at IFD0's start. 60000 entries would need 720006 bytes, far more
  // than there are.
  putLE16(manyEntries, 8, 60000);
  Bytes ifdPastEnd = tiff(1200, {width16, {0x111, tiffLong, 1, 200}, {0x117, tiffLong, 1, 1000}});
  // Offset 4 of the header holds IFD0's place; 50000 lies beyond the 1200 bytes.
  putLE32(ifdPastEnd, 4, 50000);
  const Bytes unknownType = tiff(1200, {{0x100, 99, 1, 16}, {0x111, tiffLong, 1, 200}, {0x117, tiffLong, 1, 1000}});
  const Bytes noWidth = tiff(1200, {{0x111, tiffLong, 1, 200}, {0x117, tiffLong, 1, 1000}});
  Bytes randomAfterSignature(4096, 0xC3);
  // Signature and IFD0 offset are right, but the bytes at 8 then read as a count of 0xC3C3 = 50115
  // entries, so the signature alone must not be enough.
  std::copy_n("II*\0\x08\0\0\0", 8, randomAfterSignature.begin());
  // IFD0 itself is sound, so the file is found; its strip lies beyond all bytes given, which is
  // expected as needMore and not as broken.
  const Bytes stripPastEnd = tiff(1200, {width16, {0x111, tiffLong, 1, 1'000'000}, {0x117, tiffLong, 1, 10}});
  const Bytes hugeStripCount =
      tiff(1200, {width16, {0x111, tiffLong, 0xFFFFFFFF, 100}, {0x117, tiffLong, 0xFFFFFFFF, 200}});
  // A plausible IFD0 that names no image data: found as a TIFF, but its end cannot be vouched for.
  const Bytes noImageData = tiff(1200, {width16, {0x115, tiffShort, 1, 3}});
  const Bytes offsetsWithoutLengths = tiff(1200, {width16, {0x111, tiffLong, 1, 200}});
  // 100 SubIFD offsets in [100, 500): more IFDs than any file has.
  const Bytes tooManySubIfds = tiff(1200, {width16, {0x14A, tiffLong, 100, 100}});

  expectFound({
      {"IFD chain looping back", concat({loop, junk}), {"TIFF", ".tif", Kind::complete, loop.size()}},
      {"IFD pointing at itself", concat({selfLoop, junk}), {"TIFF", ".tif", Kind::complete, selfLoop.size()}},
      {"IFD0 of 60000 entries", concat({manyEntries, junk}), {"", "", Kind::broken, 0}},
      {"IFD0 past the end", ifdPastEnd, {"", "", Kind::broken, 0}},
      {"IFD0 with a type TIFF has not", concat({unknownType, junk}), {"", "", Kind::broken, 0}},
      {"IFD0 without a width", concat({noWidth, junk}), {"", "", Kind::broken, 0}},
      {"random bytes after the signature", randomAfterSignature, {"", "", Kind::broken, 0}},
      {"a strip past the end", concat({stripPastEnd, junk}),
       {"TIFF", ".tif", Kind::needMore, stripPastEnd.size() + junk.size()}},
      {"4 billion strips", concat({hugeStripCount, junk}),
       {"TIFF", ".tif", Kind::needMore, hugeStripCount.size() + junk.size()}},
      // IFD0 ends at 8 + 2 + 2 * 12 + 4.
      {"no image data", concat({noImageData, junk}), {"TIFF", ".tif", Kind::broken, 38}},
      {"strip offsets without lengths", concat({offsetsWithoutLengths, junk}), {"TIFF", ".tif", Kind::broken, 38}},
      {"100 SubIFDs", concat({tooManySubIfds, junk}), {"TIFF", ".tif", Kind::broken, 500}},
  });
}

TEST(FileFormats, RafEndsAtItsFarthestPart) {
  Bytes raf(4600, 0x66);
  putText(raf, 0, "FUJIFILMCCD-RAW 0201FF383501");
  // Pairs of offset and length, big-endian. The parts end at 200 + 1000 = 1200, 1200 + 300 = 1500
  // and 1600 + 3000 = 4600, the buffer's size.
  putBE32(raf, 84, 200);  // the preview JPEG
  putBE32(raf, 88, 1000);
  putBE32(raf, 92, 1200);  // the CFA header
  putBE32(raf, 96, 300);
  putBE32(raf, 100, 1600);  // the raw data, last
  putBE32(raf, 104, 3000);
  // The start of a JPEG must stand where the preview offset points; the case that clears the first
  // of these two bytes is refused.
  raf[200] = 0xFF;
  raf[201] = 0xD8;
  Bytes noPreview = raf;
  noPreview[200] = 0x00;
  Bytes previewInHeader = raf;
  putBE32(previewInHeader, 84, 50);
  Bytes noRawData = raf;
  putBE32(noRawData, 104, 0);
  expectFound({
      {"RAF", concat({raf, Bytes(2000, 0xC3)}), {"RAF", ".raf", Kind::complete, raf.size()}},
      {"RAF cut by the area's end", Bytes(raf.begin(), raf.begin() + 3000), {"RAF", ".raf", Kind::needMore, 3000}},
      {"RAF whose preview offset holds no JPEG", noPreview, {"", "", Kind::broken, 0}},
      {"RAF whose preview lies in its header", previewInHeader, {"", "", Kind::broken, 0}},
      {"RAF without raw data", noRawData, {"", "", Kind::broken, 0}},
  });
}

TEST(FileFormats, BmpEndsAtItsSizeFieldAndImplausibleHeadersAreRefused) {
  const Bytes junk(3000, 0xC3);
  const Bytes bmp = test::makeBMP(20, 10);  // 54 + 10 rows of 60 bytes
  Bytes padded = concat({bmp, Bytes(6, 0)});  // a size field that counts 6 bytes of padding
  // The size field at offset 2 now says 660 where headers and pixels take 654; the larger figure
  // is the expected end.
  putLE32(padded, 2, static_cast<std::uint32_t>(padded.size()));
  // Gives a copy of the good picture with one field changed, so each case fails for that field
  // alone. The width must be the field's own: four bytes written at 26 for the planes would also
  // clear the bits per pixel at 28.
  const auto with = [&](std::size_t at, std::uint32_t value, int width) {
    Bytes b = bmp;
    if (width == 2) putLE16(b, at, static_cast<std::uint16_t>(value));
    else putLE32(b, at, value);
    return b;
  };
  // A size of 300 is possible as a header value but below the 654 bytes needed, so the file is
  // found and then broken at 54, where the pixels start. Values no header can hold, such as 20,
  // are refused outright.
  expectFound({
      {"BMP", concat({bmp, junk}), {"BMP", ".bmp", Kind::complete, bmp.size()}},
      {"BMP with padding after its pixels", concat({padded, junk}), {"BMP", ".bmp", Kind::complete, padded.size()}},
      {"BMP cut by the area's end", Bytes(bmp.begin(), bmp.begin() + 300), {"BMP", ".bmp", Kind::needMore, 300}},
      {"a size field too small for the pixels", concat({with(2, 300, 4), junk}), {"BMP", ".bmp", Kind::broken, 54}},
      {"a size field under 26", concat({with(2, 20, 4), junk}), {"", "", Kind::broken, 0}},
      {"a size field of 3 GiB", concat({with(2, 3u << 30, 4), junk}), {"", "", Kind::broken, 0}},
      {"reserved fields set", concat({with(6, 1, 4), junk}), {"", "", Kind::broken, 0}},
      {"pixels inside the headers", concat({with(10, 40, 4), junk}), {"", "", Kind::broken, 0}},
      {"pixels past the file's end", concat({with(10, 5000, 4), junk}), {"", "", Kind::broken, 0}},
      {"a DIB header of 41 bytes", concat({with(14, 41, 4), junk}), {"", "", Kind::broken, 0}},
      {"two planes", concat({with(26, 2, 2), junk}), {"", "", Kind::broken, 0}},
      {"7 bits per pixel", concat({with(28, 7, 2), junk}), {"", "", Kind::broken, 0}},
  });
}

// A file that cannot be opened gives empty bytes and no error, so callers check for that before
// using them.
Bytes fixtureFile(const std::string& folder, const std::string& name) {
  std::ifstream in(test::fixtureDir() / folder / "files" / name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// TIFFs written by PIL (strips of every compression) and tiffcp (tiles), with another file's
// bytes behind them.
TEST(FileFormats, TiffsMadeByRealWritersEndAtTheirExactSize) {
  std::vector<Case> cases;
  for (const char* name : {"scan-none.tif", "scan-lzw.tif", "scan-deflate.tif", "scan-packbits.tif",
                           "scan-jpeg.tif", "scan-tiled.tiff"}) {
    const Bytes file = fixtureFile("pictures", name);
    // Stops the test at once: with an empty file, the JPEG appended below would stand at the first
    // byte and the failure would mislead.
    ASSERT_FALSE(file.empty()) << name << " missing from the fixtures";
    cases.push_back({name, concat({file, test::makeJPEG(64, 64)}), {"TIFF", ".tif", Kind::complete, file.size()}});
  }
  expectFound(cases);
}

// Camcorder clips made by ffmpeg end where their packets' rhythm does: at the clip's end with
// other bytes behind it, where zeros stop it (whole only at the end of an aligned unit of 32
// packets, as 192-byte packet clips are written), at the area's end when nothing stops it.
TEST(FileFormats, TransportStreamsEndWhereTheirPacketsStop) {
  const Bytes m2ts = fixtureFile("videos", "h264.m2ts");
  const Bytes mts = fixtureFile("videos", "h264.mts");
  const Bytes zeroed = fixtureFile("videos", "h264-zeroed.m2ts");
  ASSERT_FALSE(m2ts.empty() || mts.empty() || zeroed.empty()) << "clips missing from the fixtures";
  // Half the clip less 32 KiB, rounded down by the integer division to the start of a 192-byte
  // packet. It has to stay in step with the script that zeroes the clip.
  const std::size_t zeroedAt = (zeroed.size() / 2 - (32 << 10)) / 192 * 192;  // as videos.sh writes it
  const Bytes junk(5000, 0xC3);
  // The packets' rhythm is intact from the first byte on, yet this must not be taken for the start
  // of a clip.
  const Bytes fromThirdPacket(m2ts.begin() + 2 * 192, m2ts.end());
  Bytes noTableFirst = m2ts;
  // Four bytes stand before the sync byte in a 192-byte packet, so the low eight bits of the PID
  // are at offset 6.
  noTableFirst[4 + 2] = 0x42;  // the first packet's PID: 0x42, no table of a clip's start
  // An aligned unit is 32 * 192 = 6144 bytes, so zeros after 20 of them leave a whole clip. In the
  // cut case 100000 bytes hold 520 whole packets, 99840 bytes; the 160 bytes left over do not
  // count.
  expectFound({
      {"192-byte packets", concat({m2ts, junk}), {"MPEG-TS", ".mts", Kind::complete, m2ts.size()}},
      {"188-byte packets", concat({mts, Bytes(5000, 0)}), {"MPEG-TS", ".mts", Kind::complete, mts.size()}},
      // The zeros start inside an aligned unit of 32 packets: the clip's end is lost.
      {"zeros over the middle", zeroed, {"MPEG-TS", ".mts", Kind::broken, zeroedAt + 192}},
      {"zeros from an aligned unit on", concat({Bytes(m2ts.begin(), m2ts.begin() + 6144 * 20), Bytes(5000, 0)}),
       {"MPEG-TS", ".mts", Kind::complete, 6144 * 20}},
      {"cut by the area's end", Bytes(m2ts.begin(), m2ts.begin() + 100'000),
       {"MPEG-TS", ".mts", Kind::needMore, 100'000 / 192 * 192}},
      {"a clip's middle (from its third packet)", fromThirdPacket, {"", "", Kind::broken, 0}},
      {"a first packet of no table", noTableFirst, {"", "", Kind::broken, 0}},
      {"sync bytes at 188 bytes in zeros", [] {
         Bytes b(188 * 8, 0);
         for (std::size_t i = 0; i < b.size(); i += 188) b[i] = 0x47;
         return b;
       }(), {"", "", Kind::broken, 0}},
  });
}

TEST(FileFormats, EveryJudgedExtensionHasOneFamily) {
  for (std::string_view ext :
       {".jpg", ".jpeg", ".png", ".gif", ".bmp", ".tif", ".tiff", ".webp", ".heic", ".heif",
        ".avif", ".raf", ".cr2", ".cr3", ".arw", ".nef", ".dng", ".mov", ".mp4", ".avi", ".doc",
        ".xls", ".ppt", ".pdf", ".rtf", ".zip", ".docx", ".xlsx", ".pptx", ".mts", ".m2ts"}) {
    SCOPED_TRACE(std::string(ext));
    // Counts over all families, so an extension that none lists (0) fails as well as one listed by
    // two.
    int families = 0;
    for (const FileFormat* format : fileFormats()) {
      families += static_cast<int>(std::count(format->extensions.begin(), format->extensions.end(), ext));
    }
    EXPECT_EQ(families, 1);
  }
}

// A carved archive is whole only when every entry's local header stands where the directory
// says: another file's data over part of it (the carve ran through a cluster of something else)
// hides them, while the directory alone still reads.
TEST(FileFormats, ACarvedArchiveWithForeignBytesInsideIsNotWhole) {
  const Bytes docx = test::makeZIP({{"[Content_Types].xml", "<Types/>"},
                                    {"word/document.xml", std::string(3000, 'w')}});
  // Shows first that the untouched archive passes the stricter check, so the verdict at the end
  // comes from the overwritten bytes.
  EXPECT_EQ(validateCarvedData(".docx", docx).status, statusLikelyRecoverable);
  const std::string_view text(reinterpret_cast<const char*>(docx.data()), docx.size());
  // The first entry's local header is at 0; searching from 1 finds the second one's.
  const std::size_t second = text.find("PK\x03\x04", 1);
  ASSERT_NE(second, std::string_view::npos);
  Bytes overwritten = docx;
  std::fill_n(overwritten.begin() + static_cast<std::ptrdiff_t>(second), 512, 0xEE);
  // The same bytes get two verdicts: this check still accepts them, and the one for carved data
  // does not.
  EXPECT_EQ(validateRecoveredData(".docx", overwritten).status, statusLikelyRecoverable);
  EXPECT_EQ(validateCarvedData(".docx", overwritten).status, statusSuspectedDamaged);
}

}  // namespace
}  // namespace vantrel
