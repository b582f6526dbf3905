// The families' own knowledge on small files: which file starts at the first byte (its kind told
// from its structure), and where it ends, with other bytes behind it as on a card.
#include "validate/file_format.h"

#include <gtest/gtest.h>

#include <string>

#include "image_fixtures.h"
#include "validate/item.h"

namespace vantrel {
namespace {

using Kind = CarveEnd::Kind;
using test::bytesOf;
using test::concat;

Bytes numbers(std::initializer_list<int> values) {
  Bytes b;
  for (int v : values) b.push_back(static_cast<std::uint8_t>(v));
  return b;
}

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
  Bytes b(8 + contentBytes, fill);
  putBE32(b, 0, static_cast<std::uint32_t>(b.size()));
  std::copy(type.begin(), type.end(), b.begin() + 4);
  return b;
}

Bytes ftyp(std::string_view major, std::initializer_list<std::string_view> compatible) {
  std::string content(major);
  content += std::string("\0\0\0\0", 4);
  for (std::string_view brand : compatible) content += brand;
  Bytes b = box("ftyp", content.size());
  std::copy(content.begin(), content.end(), b.begin() + 8);
  return b;
}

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
  Bytes b(512 * (3 + dataSectors), 0x11);
  const std::uint8_t signature[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::copy(std::begin(signature), std::end(signature), b.begin());
  putLE16(b, 30, 9);
  putLE32(b, 44, 1);       // one FAT sector
  putLE32(b, 48, 1);       // the directory at sector 1
  putLE32(b, 68, 0xFFFFFFFE);
  putLE32(b, 72, 0);
  for (int i = 0; i < 109; ++i) putLE32(b, 76 + 4 * i, i == 0 ? 0 : 0xFFFFFFFF);
  Bytes fat(512, 0xFF);  // every sector free ...
  putLE32(fat, 0, 0xFFFFFFFD);  // ... but the FAT's own,
  putLE32(fat, 4, 0xFFFFFFFE);  // the directory's,
  for (int i = 0; i < dataSectors; ++i) {  // and the data's chain
    putLE32(fat, 8 + 4 * i, i + 1 == dataSectors ? 0xFFFFFFFE : 3 + i);
  }
  std::copy(fat.begin(), fat.end(), b.begin() + 512);
  Bytes directory(512, 0);
  const std::u16string names[] = {u"Root Entry", std::u16string(stream)};
  for (int e = 0; e < 2; ++e) {
    for (std::size_t i = 0; i < names[e].size(); ++i) putLE16(directory, 128 * e + 2 * i, names[e][i]);
    putLE16(directory, 128 * e + 64, static_cast<std::uint16_t>(2 * (names[e].size() + 1)));
  }
  std::copy(directory.begin(), directory.end(), b.begin() + 1024);
  return b;
}

struct Found {
  std::string family;
  std::string ext;
  Kind kind;
  std::uint64_t length;
};

Found find(const Bytes& bytes) {
  MemoryCarveBytes carve(bytes);
  const ByteView head = ByteView(bytes).first(std::min(bytes.size(), formatHeadBytes));
  const std::optional<FoundFormat> found = fileStartingAt(head, carve);
  if (!found) return {"", "", Kind::broken, 0};
  const CarveEnd end = found->format->measure(found->ext, carve);
  return {std::string(found->format->name), std::string(found->ext), end.kind, end.length};
}

TEST(FileFormats, EachFamilyTellsItsKindAndEndsWhereItsStructureSays) {
  const Bytes junk(3000, 0xC3);  // what lies behind a file on a card
  const Bytes zeros(3000, 0);
  const Bytes heic = concat({ftyp("heic", {"mif1", "heic"}), box("meta", 300), box("mdat", 5000)});
  const Bytes heicNoMeta = concat({ftyp("heic", {"mif1", "heic"}), box("mdat", 5000)});
  const Bytes avif = concat({ftyp("avif", {"mif1", "avif", "miaf"}), box("meta", 200), box("mdat", 900)});
  const Bytes mp4 = concat({ftyp("isom", {"isom", "iso2", "mp41"}), box("free", 8), box("mdat", 7000),
                            box("moov", 600)});
  const Bytes mp4Cut(mp4.begin(), mp4.end() - 100);
  const Bytes mov = concat({ftyp("qt  ", {"qt  "}), box("wide", 0), box("mdat", 4000), box("moov", 300)});
  const Bytes cr3 = concat({ftyp("crx ", {"crx ", "isom"}), box("moov", 400), box("uuid", 100),
                            box("mdat", 3000)});
  const Bytes m4a = concat({ftyp("M4A ", {"M4A ", "isom"}), box("moov", 100)});
  const Bytes webp = riff("WEBP", 1001);  // an odd size: a pad byte follows
  const Bytes avi = concat({riff("AVI ", 5000), riff("AVIX", 3000)});
  const Bytes wave = riff("WAVE", 100);
  const Bytes pdf = bytesOf("%PDF-1.7\n1 0 obj\n<<>>\nendobj\ntrailer\n<<>>\n%%EOF\n");
  const Bytes pdfUpdated = concat({pdf, bytesOf("2 0 obj\n<<>>\nendobj\nxref\n0 1\ntrailer\n<<>>\n%%EOF\r\n")});
  const Bytes rtf = bytesOf("{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 a \\{ not a group \\} {\\bin3 }}} b}}");
  const Bytes docx = test::makeZIP({{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", "<w:document/>"}});
  const Bytes xlsx = test::makeZIP({{"[Content_Types].xml", "<Types/>"}, {"xl/workbook.xml", "<workbook/>"}});
  const Bytes zip = test::makeZIP({{"a.txt", "hello"}, {"b.txt", "world"}});
  const Bytes zip64 = test::makeZIP({{"a.txt", "hello"}}, {.zip64 = true});
  const Bytes zipWithComment = test::makeZIP({{"a.txt", "hello"}}, {.comment = "a comment"});
  const Bytes doc = ole(u"WordDocument", 4);
  const Bytes xls = ole(u"Workbook", 2);
  const Bytes ppt = ole(u"PowerPoint Document", 6);
  const Bytes msi = ole(u"SummaryInformation", 1);

  const struct {
    std::string what;
    Bytes bytes;
    Found expected;
  } cases[] = {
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Found found = find(c.bytes);
    EXPECT_EQ(found.family, c.expected.family);
    EXPECT_EQ(found.ext, c.expected.ext);
    if (c.expected.family.empty()) continue;
    EXPECT_EQ(found.kind, c.expected.kind);
    EXPECT_EQ(found.length, c.expected.length);
  }
}

TEST(FileFormats, PicturesEndWhereTheirStructureSays) {
  // SOI, an APP0 segment, a scan header, entropy-coded data with a stuffed byte and a restart
  // marker, EOI.
  const Bytes jpeg = numbers({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x4A, 0x46, 0xFF, 0xDA, 0x00,
                              0x03, 0x01, 0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD3, 0x56, 0xFF, 0xD9});
  Bytes jpegBroken = jpeg;
  jpegBroken[8] = 0x12;  // where the scan marker should stand
  const Bytes jpegCut(jpeg.begin(), jpeg.end() - 2);
  const Bytes png = test::makePNG(8, 8);
  Bytes pngHuge = png;
  pngHuge[8] = 0x80;  // IHDR claims 2 GiB
  // GIF: header, screen with a 2-entry table, an extension, an image with its table, trailer.
  const Bytes gif = numbers({'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 9,
                             9, 9, 0x21, 0xF9, 4, 0, 0, 0, 0, 0, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0,
                             0x80, 1, 1, 1, 2, 2, 2, 2, 2, 0x44, 0x01, 0, 0x3B});
  Bytes gifOdd = gif;
  gifOdd[19] = 0x99;  // no such block
  const Bytes more(100, 0xAB);
  const struct {
    std::string what;
    Bytes bytes;
    Found expected;
  } cases[] = {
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Found found = find(c.bytes);
    EXPECT_EQ(found.family, c.expected.family);
    EXPECT_EQ(found.ext, c.expected.ext);
    if (c.expected.family.empty()) continue;
    EXPECT_EQ(found.kind, c.expected.kind);
    EXPECT_EQ(found.length, c.expected.length);
  }
}

TEST(FileFormats, EveryJudgedExtensionHasOneFamily) {
  for (std::string_view ext :
       {".jpg", ".jpeg", ".png", ".gif", ".bmp", ".tif", ".tiff", ".webp", ".heic", ".heif",
        ".avif", ".raf", ".cr2", ".cr3", ".arw", ".nef", ".dng", ".mov", ".mp4", ".avi", ".doc",
        ".xls", ".ppt", ".pdf", ".rtf", ".zip", ".docx", ".xlsx", ".pptx"}) {
    SCOPED_TRACE(std::string(ext));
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
  EXPECT_EQ(validateCarvedData(".docx", docx).status, statusLikelyRecoverable);
  const std::string_view text(reinterpret_cast<const char*>(docx.data()), docx.size());
  const std::size_t second = text.find("PK\x03\x04", 1);
  ASSERT_NE(second, std::string_view::npos);
  Bytes overwritten = docx;
  std::fill_n(overwritten.begin() + static_cast<std::ptrdiff_t>(second), 512, 0xEE);
  EXPECT_EQ(validateRecoveredData(".docx", overwritten).status, statusLikelyRecoverable);
  EXPECT_EQ(validateCarvedData(".docx", overwritten).status, statusSuspectedDamaged);
}

}  // namespace
}  // namespace vantrel
