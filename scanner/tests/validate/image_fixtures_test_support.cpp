/*
 * Builds small picture and archive files in memory for the tests. JPEG, PNG and GIF data comes
 * from the codec libraries, which hand their output to a growing byte vector or a heap buffer; BMP
 * and ZIP data is put together field by field with the little-endian helpers. The chunk and frame
 * helpers then walk the length fields of such a file to find a place to cut or damage, and
 * recompute checksums where only one fault is wanted. They rely on well-formed input. Nothing is
 * shared between calls: results are returned by value or edited in the caller's bytes.
 */
#include <gif_lib.h>
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
// jpeglib.h uses size_t and FILE without declaring them.
#include <jpeglib.h>

#include "image_fixtures.h"

namespace vantrel::test {
namespace {

// Low byte first, as BMP and ZIP store numbers: 0x1234 becomes 34 12. Bits above the sixteenth are
// dropped, so callers may pass wider values.
void put16(Bytes& b, std::uint32_t v) {
  b.push_back(v & 0xFF);
  b.push_back((v >> 8) & 0xFF);
}
void put32(Bytes& b, std::uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}
void put64(Bytes& b, std::uint64_t v) {
  put32(b, static_cast<std::uint32_t>(v));
  put32(b, static_cast<std::uint32_t>(v >> 32));
}
// PNG stores lengths and CRCs high byte first. There is no bounds check: four bytes must exist
// from `at` on.
std::uint32_t be32(const Bytes& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
         (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}
void setBe32(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = v >> 24;
  b[at + 1] = (v >> 16) & 0xFF;
  b[at + 2] = (v >> 8) & 0xFF;
  b[at + 3] = v & 0xFF;
}

// libjpeg requires that this handler does not return, since the encoder cannot go on after a fatal
// error.
void jpegFailed(j_common_ptr) {
  std::abort();
}  // the fixtures are always valid

}  // namespace

// Calls with just a width and height land here, because the overload taking options has no default
// for them.
Bytes makeJPEG(int width, int height, bool progressive, int quality) {
  return makeJPEG(width, height, JpegOptions{.progressive = progressive, .quality = quality});
}

Bytes makeJPEG(int width, int height, const JpegOptions& options) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  // Must follow jpeg_std_error, which fills in every handler and would overwrite this one.
  errors.error_exit = jpegFailed;
  jpeg_create_compress(&info);
  // A null buffer makes jpeg_mem_dest allocate one with malloc and replace it as the data grows.
  // Pointer and size are final only after jpeg_finish_compress.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // Needs the input colour space set above, and resets the quality, JFIF version, restart and
  // Adobe settings, so all the options have to be applied after it.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, options.quality, TRUE);
  if (options.progressive) jpeg_simple_progression(&info);
  info.JFIF_major_version = static_cast<UINT8>(options.jfifMajor);
  info.JFIF_minor_version = static_cast<UINT8>(options.jfifMinor);
  // Counted in rows of MCUs, with 0 for no restart markers. With the default chroma subsampling an
  // MCU is 16 lines high, so a height of 48 and a value of 1 give three rows with RST0 and RST1
  // between them.
  info.restart_in_rows = options.restartRows;
  info.write_Adobe_marker = options.adobeMarker ? TRUE : FALSE;
  jpeg_start_compress(&info, TRUE);
  std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * 3);
  while (info.next_scanline < info.image_height) {
    const int y = static_cast<int>(info.next_scanline);
    for (int x = 0; x < width; ++x) {
      // Scaled so that the last column reaches 255: at width 40, x = 39 gives 39 * 255 / 39. The
      // max keeps a one-pixel side from dividing by zero.
      row[x * 3] = static_cast<JSAMPLE>(x * 255 / std::max(1, width - 1));
      row[x * 3 + 1] = static_cast<JSAMPLE>(y * 255 / std::max(1, height - 1));
      row[x * 3 + 2] = static_cast<JSAMPLE>((x ^ y) & 0xFF);
    }
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  // Destroying the compressor does not release the memory destination's buffer, so it is copied
  // and freed here.
  jpeg_destroy_compress(&info);
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

namespace {
// libpng delivers the file in many pieces, so each call appends to the vector registered with
// png_set_write_fn.
void pngWrite(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
// Deliberately empty, but it must be passed: with a null flush function libpng falls back to one
// that treats the io pointer as a FILE.
void pngFlush(png_structp) {}
// libpng copies the strings, so the local struct may go out of scope. Without compression the
// entry is written as a tEXt chunk, the type the tests search for.
void addText(png_structp png, png_infop info) {
  png_text text{};
  text.compression = PNG_TEXT_COMPRESSION_NONE;
  text.key = const_cast<char*>("Comment");
  text.text = const_cast<char*>("fixture");
  png_set_text(png, info, &text, 1);
}
}  // namespace

Bytes makePNG(int width, int height, const PngOptions& options) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back to this point, where setjmp then returns non-zero.
  if (setjmp(png_jmpbuf(png))) throw std::runtime_error("png fixture failed");
  png_set_write_fn(png, &out, pngWrite, pngFlush);
  int colourType = PNG_COLOR_TYPE_RGB;
  int channels = 3;
  switch (options.colour) {
    case PngColour::rgb:
      break;
    case PngColour::rgba:
      colourType = PNG_COLOR_TYPE_RGB_ALPHA;
      channels = 4;
      break;
    case PngColour::grey:
      colourType = PNG_COLOR_TYPE_GRAY;
      channels = 1;
      break;
    case PngColour::palette:
      colourType = PNG_COLOR_TYPE_PALETTE;
      channels = 1;
      break;
  }
  png_set_IHDR(png, info, width, height, 8, colourType,
               options.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color palette[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  // PLTE has to precede the image data and is mandatory for this colour type, so it is set before
  // png_write_info.
  if (options.colour == PngColour::palette) png_set_PLTE(png, info, palette, 4);
  if (options.textChunk) addText(png, info);
  png_write_info(png, info);
  std::vector<png_byte> row(static_cast<std::size_t>(width) * channels);
  // Seven passes for Adam7, otherwise one. libpng picks the pixels belonging to each pass itself,
  // so every pass must supply all rows in full and with the same content.
  const int passes = png_set_interlace_handling(png);
  for (int pass = 0; pass < passes; ++pass) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        png_byte* p = &row[static_cast<std::size_t>(x) * channels];
        if (options.colour == PngColour::grey) {
          p[0] = static_cast<png_byte>(x * 30 + y);
        } else if (options.colour == PngColour::palette) {
          p[0] = static_cast<png_byte>((x + y) % 4);
        } else {
          // Values wrap beyond a byte: x = 12 gives 240, x = 13 gives 260, stored as 4.
          p[0] = static_cast<png_byte>(x * 20);
          p[1] = static_cast<png_byte>(y * 20);
          p[2] = 200;
          if (channels == 4) p[3] = options.alpha;
        }
      }
      png_write_row(png, row.data());
    }
  }
  // Text attached to this second info struct is written by png_write_end, after the image data.
  // With a null pointer just the end chunk follows.
  png_infop endInfo = nullptr;
  if (options.textChunkAfterData) {
    endInfo = png_create_info_struct(png);
    addText(png, endInfo);
  }
  png_write_end(png, endInfo);
  if (endInfo) png_destroy_info_struct(png, &endInfo);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Starts after the 8-byte signature and steps over length, type, data and CRC, 12 bytes plus the
// data. IHDR at 8 holds 13 bytes, so the next chunk is at 33. `type` must have four characters.
std::size_t findPngChunk(const Bytes& png, std::string_view type) {
  std::size_t at = 8;
  while (at + 12 <= png.size()) {
    const std::uint32_t length = be32(png, at);
    if (std::memcmp(&png[at + 4], type.data(), 4) == 0) return at;
    at += 12 + length;
  }
  return std::string_view::npos;
}

void breakPngChunkCrc(Bytes& png, std::string_view type) {
  const std::size_t at = findPngChunk(png, type);
  if (at == std::string_view::npos) throw std::runtime_error("no such chunk");
  // The last CRC byte: for IHDR at 8 with 13 data bytes, that is 8 + 8 + 13 + 3 = 32.
  png[at + 8 + be32(png, at) + 3] ^= 0x01;
}

namespace {
// `type` must not point into `png`, because the resize can move its storage. The CRC covers type
// and data but not the length field, hence the start at + 4 and the size plus 4.
void appendChunk(Bytes& png, std::string_view type, const Bytes& data) {
  const std::size_t at = png.size();
  png.resize(at + 12 + data.size());
  setBe32(png, at, static_cast<std::uint32_t>(data.size()));
  std::memcpy(&png[at + 4], type.data(), 4);
  std::copy(data.begin(), data.end(), png.begin() + at + 8);
  setBe32(png, at + 8 + data.size(),
          static_cast<std::uint32_t>(crc32(0, &png[at + 4], static_cast<uInt>(data.size() + 4))));
}
}  // namespace

// Every chunk is written anew with a fresh CRC, so damage to a CRC has to be done after this call,
// not before.
Bytes withChecksumInOwnChunk(const Bytes& png) {
  Bytes out(png.begin(), png.begin() + 8);
  Bytes imageData;
  std::size_t at = 8;
  bool dataWritten = false;
  while (at + 12 <= png.size()) {
    const std::uint32_t length = be32(png, at);
    const std::string_view type(reinterpret_cast<const char*>(&png[at + 4]), 4);
    const Bytes data(png.begin() + at + 8, png.begin() + at + 8 + length);
    if (type == "IDAT") {
      imageData.insert(imageData.end(), data.begin(), data.end());
    } else {
      // The collected data goes out when the first other chunk after it turns up, at the latest
      // IEND. All IDAT chunks form one zlib stream, so the split does not change the picture.
      if (!imageData.empty() && !dataWritten) {
        appendChunk(out, "IDAT", Bytes(imageData.begin(), imageData.end() - 4));
        appendChunk(out, "IDAT", Bytes(imageData.end() - 4, imageData.end()));
        dataWritten = true;
      }
      appendChunk(out, type, data);
    }
    at += 12 + length;
  }
  return out;
}

void breakPngZlibChecksum(Bytes& png) {
  // The loop moves on to the last of the consecutive IDAT chunks. It reads the type of the
  // following chunk, so the file must contain image data with another chunk behind it.
  std::size_t at = findPngChunk(png, "IDAT");
  while (std::memcmp(&png[at + 12 + be32(png, at) + 4], "IDAT", 4) == 0) at += 12 + be32(png, at);
  const std::uint32_t length = be32(png, at);
  png[at + 8 + length - 1] ^= 0x01;  // last byte of the adler32
  const std::uint32_t crc =
      static_cast<std::uint32_t>(crc32(0, &png[at + 4], static_cast<uInt>(length + 4)));
  setBe32(png, at + 8 + length, crc);
}

namespace {
// giflib takes any count other than `length` as a write failure.
int gifWrite(GifFileType* gif, const GifByteType* data, int length) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + length);
  return length;
}
}  // namespace

Bytes makeGIF(int width, int height, const GifOptions& options) {
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, gifWrite, &error);
  GifColorType colours[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  ColorMapObject* palette = GifMakeMapObject(4, colours);
  // Selects GIF89a, which the graphics control extension belongs to; it must precede the screen
  // descriptor, since the header is written with that.
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, width, height, 2, 0, options.globalPalette ? palette : nullptr);
  for (int frame = 0; frame < options.frames; ++frame) {
    // Index 0 can be transparent too, so only negative values mean none. The extension applies to
    // the image that follows it and is therefore written before each frame.
    if (options.transparentIndex >= 0) {
      GraphicsControlBlock control{};
      control.TransparentColor = options.transparentIndex;
      GifByteType extension[4];
      const size_t length = EGifGCBToExtension(&control, extension);
      EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension);
    }
    EGifPutImageDesc(gif, 0, 0, width, height, options.interlaced, nullptr);
    std::vector<int> order;
    // giflib writes lines in the order given, so interlacing is up to the caller. For height 11
    // the order is 0 8, 4, 2 6 10, 1 3 5 7 9.
    if (options.interlaced) {
      const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass)
        for (int y = start[pass]; y < height; y += step[pass]) order.push_back(y);
    } else {
      for (int y = 0; y < height; ++y) order.push_back(y);
    }
    std::vector<GifPixelType> line(static_cast<std::size_t>(width));
    for (int y : order) {
      // Adding the frame number shifts the pattern by one colour, so pixel (0, 0) is index 0 in
      // the first frame and 1 in the second.
      for (int x = 0; x < width; ++x) line[x] = static_cast<GifPixelType>((x / 2 + y + frame) % 4);
      EGifPutLine(gif, line.data(), width);
    }
  }
  EGifCloseFile(gif, &error);
  // giflib keeps its own copy of the colour map, so this one is still ours to free.
  GifFreeMapObject(palette);
  return out;
}

std::size_t gifFirstFrameEnd(const Bytes& gif) {
  // 6 bytes of signature and 7 of screen descriptor. The flags at offset 10 give the palette size:
  // for four colours the low bits are 1, so 3 << 2 = 12 bytes follow and the blocks start at 25.
  std::size_t at = 13;
  if (gif[10] & 0x80) at += 3u << ((gif[10] & 7) + 1);
  while (gif[at] == 0x21) {  // extensions: label, then sub-blocks
    at += 2;
    while (gif[at] != 0) at += gif[at] + 1;
    ++at;
  }
  // Image descriptor (10 bytes), optional local palette, LZW minimum code size, sub-blocks.
  const std::uint8_t flags = gif[at + 9];
  at += 10;
  if (flags & 0x80) at += 3u << ((flags & 7) + 1);
  // Past the minimum code size. Each sub-block then starts with its length, and a zero length ends
  // the image data.
  ++at;
  while (gif[at] != 0) at += gif[at] + 1;
  return at + 1;
}

Bytes makeBMP(int width, int height, const BmpOptions& options) {
  const int bytesPerPixel = options.bitsPerPixel / 8;
  // Rows are padded to a multiple of four bytes: three 24-bit pixels take 9 bytes, rounded up to
  // 12.
  const std::uint32_t rowLength = (static_cast<std::uint32_t>(width) * bytesPerPixel + 3) / 4 * 4;
  Bytes b{'B', 'M'};
  put32(b, 54 + rowLength * height);
  put32(b, 0);
  put32(b, 54);  // pixel data offset
  put32(b, 40);  // information header size
  put32(b, static_cast<std::uint32_t>(width));
  // A negative height marks rows stored from the top down; the cast keeps its two's complement
  // bits, so -5 becomes 0xFFFFFFFB.
  put32(b, static_cast<std::uint32_t>(options.topDown ? -height : height));
  put16(b, 1);
  put16(b, static_cast<std::uint32_t>(options.bitsPerPixel));
  put32(b, 0);  // no compression
  put32(b, rowLength * height);
  put32(b, 2835);
  put32(b, 2835);
  put32(b, 0);
  put32(b, 0);
  for (int fileRow = 0; fileRow < height; ++fileRow) {
    // Bottom-up files begin with the lowest row: at height 5, file row 0 holds y = 4.
    const int y = options.topDown ? fileRow : height - 1 - fileRow;
    std::size_t written = 0;
    for (int x = 0; x < width; ++x) {
      // BMP stores blue, green, red.
      b.push_back(7);
      b.push_back(static_cast<std::uint8_t>(y * 40));
      b.push_back(static_cast<std::uint8_t>(x * 40));
      written += 3;
      if (bytesPerPixel == 4) {
        b.push_back(options.alpha);
        ++written;
      }
    }
    for (; written < rowLength; ++written) b.push_back(0);
  }
  return b;
}

Bytes makeZIP(const std::vector<ZipEntry>& entries, const ZipOptions& options) {
  Bytes out;
  std::vector<std::uint32_t> localOffsets;
  for (const ZipEntry& entry : entries) {
    // Taken before the header is written, for the directory entry below. These offsets stay true
    // even when directoryShift falsifies the end record.
    localOffsets.push_back(static_cast<std::uint32_t>(out.size()));
    const std::uint32_t crc =
        static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(entry.content.data()),
                                         static_cast<uInt>(entry.content.size())));
    // Only the signature changes, so all sizes and offsets still fit.
    put32(out, options.breakLocalHeaders ? 0xDEADBEEF : 0x04034B50);
    put16(out, 20);
    put16(out, 0);
    put16(out, 0);  // stored
    put16(out, 0);
    put16(out, 0);
    put32(out, crc);
    put32(out, static_cast<std::uint32_t>(entry.content.size()));
    put32(out, static_cast<std::uint32_t>(entry.content.size()));
    put16(out, static_cast<std::uint32_t>(entry.name.size()));
    put16(out, 0);
    out.insert(out.end(), entry.name.begin(), entry.name.end());
    out.insert(out.end(), entry.content.begin(), entry.content.end());
  }
  const std::uint64_t directoryOffset = out.size();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ZipEntry& entry = entries[i];
    const std::uint32_t crc =
        static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(entry.content.data()),
                                         static_cast<uInt>(entry.content.size())));
    put32(out, 0x02014B50);
    put16(out, 20);
    put16(out, 20);
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    put32(out, crc);
    put32(out, static_cast<std::uint32_t>(entry.content.size()));
    put32(out, static_cast<std::uint32_t>(entry.content.size()));
    put16(out, static_cast<std::uint32_t>(entry.name.size()));
    put16(out, static_cast<std::uint32_t>(entry.extra.size()));
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    put32(out, 0);
    put32(out, localOffsets[i]);
    out.insert(out.end(), entry.name.begin(), entry.name.end());
    out.insert(out.end(), entry.extra.begin(), entry.extra.end());
  }
  out.resize(out.size() + options.paddingAfterDirectory, 0);
  // The padding counts as part of the directory. A negative shift works through unsigned
  // wraparound: 60 with a shift of -10 gives 50.
  const std::uint64_t directorySize = out.size() - directoryOffset + options.sizeShift;
  const std::uint64_t announced = options.announcedEntries < 0
                                      ? entries.size()
                                      : static_cast<std::uint64_t>(options.announcedEntries);
  const std::uint64_t onThisDisk = options.entriesOnThisDisk < 0
                                       ? announced
                                       : static_cast<std::uint64_t>(options.entriesOnThisDisk);
  const std::uint64_t offsetField = directoryOffset + options.directoryShift;
  if (options.zip64) {
    const std::uint64_t record64 = out.size();
    put32(out, 0x06064B50);
    // The record's size without its signature and this field: 2 + 2 + 4 + 4 + 4 * 8 = 44.
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, options.disk);
    put32(out, options.disk);
    put64(out, onThisDisk);
    put64(out, announced);
    put64(out, directorySize);
    put64(out, offsetField);
    put32(out, 0x07064B50);  // locator
    put32(out, options.disk);
    // The locator stores where the ZIP64 record starts, which is why that position was saved
    // before writing it.
    put64(out, record64);
    put32(out, options.disk + 1u);
  }
  put32(out, 0x06054B50);
  put16(out, options.disk);
  put16(out, options.disk);
  // All ones in these fields tell a reader to take the value from the ZIP64 record instead.
  put16(out, options.zip64 ? 0xFFFF : static_cast<std::uint32_t>(onThisDisk));
  put16(out, options.zip64 ? 0xFFFF : static_cast<std::uint32_t>(announced));
  put32(out, options.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(directorySize));
  put32(out, options.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(offsetField));
  put16(out, static_cast<std::uint32_t>(options.comment.size()));
  out.insert(out.end(), options.comment.begin(), options.comment.end());
  // Added after the comment and not counted in its length, so the end record no longer reaches the
  // end of the file.
  out.resize(out.size() + options.trailingBytes, 0x6A);
  return out;
}

Bytes concat(std::initializer_list<ByteView> parts) {
  Bytes out;
  for (ByteView part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Copies exactly the view's bytes, embedded zeros included, without adding a terminator.
Bytes bytesOf(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

}  // namespace vantrel::test
