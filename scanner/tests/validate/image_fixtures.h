#pragma once
// Small real files made by the real encoders (libjpeg, libpng, giflib) or, for BMP and ZIP,
// written byte by byte, so that the tests need nothing at run time.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"

namespace vantrel::test {

// A picture with a gradient, so that sampling mistakes show.
Bytes makeJPEG(int width, int height, bool progressive = false, int quality = 90);
struct JpegOptions {
  bool progressive = false;
  int quality = 90;
  int jfifMajor = 1;  // the JFIF revision the encoder writes
  int jfifMinor = 1;
  int restartRows = 0;  // a restart marker after every so many rows of blocks
  bool adobeMarker = false;
};
Bytes makeJPEG(int width, int height, const JpegOptions& options);

enum class PngColour { rgb, rgba, grey, palette };
struct PngOptions {
  PngColour colour = PngColour::rgb;
  bool interlaced = false;
  bool textChunk = false;  // a tEXt chunk before the image data
  bool textChunkAfterData = false;
  std::uint8_t alpha = 255;  // for rgba
};
Bytes makePNG(int width, int height, const PngOptions& options = {});

// Offset of the first chunk of the given type (its length field), or npos.
std::size_t findPngChunk(const Bytes& png, std::string_view type);
// Flips a bit of the stored CRC of the first chunk of that type.
void breakPngChunkCrc(Bytes& png, std::string_view type);
// The same file with the zlib checksum (the last 4 bytes of the image data) moved into an
// image data chunk of its own, so that a decoder only meets it after the last row.
Bytes withChecksumInOwnChunk(const Bytes& png);
// Damages the zlib checksum at the end of the last image data chunk and recomputes that
// chunk's CRC, so that only the zlib checksum is wrong.
void breakPngZlibChecksum(Bytes& png);

struct GifOptions {
  int frames = 1;
  bool interlaced = false;
  int transparentIndex = -1;
  bool globalPalette = true;
};
Bytes makeGIF(int width, int height, const GifOptions& options = {});
// Offset just after the first frame's image data (after its block terminator).
std::size_t gifFirstFrameEnd(const Bytes& gif);

struct BmpOptions {
  int bitsPerPixel = 24;
  bool topDown = false;
  std::uint8_t alpha = 0;  // fourth byte of 32-bit pixels
};
// Pixel (x, y) of the picture (row 0 at the top) is red = x * 40, green = y * 40, blue = 7.
Bytes makeBMP(int width, int height, const BmpOptions& options = {});

// ZIP archives written field by field, with stored entries.
struct ZipEntry {
  std::string name;
  std::string content;
  std::string extra = {};  // the central directory header's extra field, as it stands
};
struct ZipOptions {
  bool zip64 = false;         // ZIP64 end record and locator, 0xFFFF/0xFFFFFFFF in the old one
  int announcedEntries = -1;  // -1: the real count
  int entriesOnThisDisk = -1;       // -1: the announced count
  std::uint16_t disk = 0;           // this disk and the directory's disk, in every end record
  std::int64_t directoryShift = 0;  // added to the central directory offset
  std::size_t paddingAfterDirectory = 0;  // zero bytes before the end records, counted in the size
  std::int64_t sizeShift = 0;             // added to the central directory size field
  bool breakLocalHeaders = false;         // overwrite every local header signature
  std::string comment = {};               // the end record's comment
  std::size_t trailingBytes = 0;          // junk after the end record
};
Bytes makeZIP(const std::vector<ZipEntry>& entries, const ZipOptions& options = {});

Bytes concat(std::initializer_list<ByteView> parts);
Bytes bytesOf(std::string_view text);

}  // namespace vantrel::test
