// TIFF and BigTIFF through libtiff, read from memory: every page (top-level directory) decoded
// strip by strip or tile by tile into RGBA (floating-point samples by our own reading of the
// decoded strips), only a strip or tile at a time held, the first page sampled into the
// thumbnail as its Orientation tag shows it. Any error libtiff reports is damage, and so are
// warnings from a codec (a JPEG-compressed strip with corrupt data only warns); warnings about
// tags are not.
// Uncompressed and PackBits data have no redundancy: bytes overwritten inside a strip decode
// to wrong pixels without any error; only strips reaching past the data show.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "validate/picture_decoders.h"
#include "validate/picture_orientation.h"
#include "validate/thumbnail.h"

namespace vantrel {
namespace {

constexpr int kMaxPages = 1000;
// One strip or tile as RGBA, and any single allocation libtiff makes.
constexpr std::uint64_t kMaxBandBytes = 256u << 20;
// libtiff's own tables and a codec's state beside the band.
constexpr std::uint64_t kDecoderBytes = 1u << 20;

struct Memory {
  ByteView data;
  std::uint64_t at = 0;
  std::string error;  // the first error, or a codec's warning
  bool unsupported = false;
};

tmsize_t readProc(thandle_t h, void* buffer, tmsize_t size) {
  auto* m = static_cast<Memory*>(h);
  if (size <= 0 || m->at >= m->data.size()) return 0;
  const std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(size),
                                                  m->data.size() - m->at);
  std::memcpy(buffer, m->data.data() + m->at, static_cast<std::size_t>(n));
  m->at += n;
  return static_cast<tmsize_t>(n);
}
tmsize_t writeProc(thandle_t, void*, tmsize_t) { return 0; }
toff_t seekProc(thandle_t h, toff_t offset, int whence) {
  auto* m = static_cast<Memory*>(h);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) base = m->at;
  if (whence == SEEK_END) base = m->data.size();
  m->at = base + offset;
  return m->at;
}
int closeProc(thandle_t) { return 0; }
toff_t sizeProc(thandle_t h) { return static_cast<Memory*>(h)->data.size(); }
int mapProc(thandle_t h, void** base, toff_t* size) {
  auto* m = static_cast<Memory*>(h);
  *base = const_cast<std::uint8_t*>(m->data.data());
  *size = m->data.size();
  return 1;
}
void unmapProc(thandle_t, void*, toff_t) {}

std::string format(const char* fmt, va_list ap) {
  char text[512];
  std::vsnprintf(text, sizeof text, fmt, ap);
  return text;
}

int onError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* m = static_cast<Memory*>(user);
  if (m->error.empty()) m->error = std::string(module ? module : "tiff") + ": " + format(fmt, ap);
  return 1;
}

// Codec modules name themselves after the decoding routine ("LZWDecode", "JPEGLib", ...).
int onWarning(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* m = static_cast<Memory*>(user);
  const std::string_view name = module ? module : "";
  const bool codec = name == "JPEGLib" || name.ends_with("Decode") || name.ends_with("DecodeRow") ||
                     name.ends_with("DecodeTile") || name.ends_with("DecodeStrip");
  if (codec && m->error.empty()) m->error = std::string(name) + ": " + format(fmt, ap);
  return 1;
}

struct Tiff {
  TIFF* tif = nullptr;
  ~Tiff() {
    if (tif != nullptr) TIFFClose(tif);
  }
};

// Strips and tiles must lie inside the data: a cut file or an overwritten offset table.
bool strilesInside(TIFF* tif, std::uint64_t size) {
  const std::uint32_t count = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  for (std::uint32_t i = 0; i < count; ++i) {
    int err = 0;
    const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tif, i, &err);
    if (err != 0) return false;
    const std::uint64_t length = TIFFGetStrileByteCountWithErr(tif, i, &err);
    if (err != 0 || length == 0 || offset > size || length > size - offset) return false;
  }
  return count > 0;
}

std::uint16_t orientationOf(TIFF* tif) {
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  return orientation;
}

struct RgbaImage {
  TIFFRGBAImage img{};
  bool begun = false;
  ~RgbaImage() {
    if (begun) TIFFRGBAImageEnd(&img);
  }
};

// Pages of floating-point samples (scientific and HDR pictures), which libtiff's RGBA reader
// does not take: grey or RGB (alpha beside it ignored), 32 or 64 bits, planes interleaved.
// Samples are 0 (black) to 1 (white), clamped, as these pictures are commonly stored.
bool floatSamples(TIFF* tif) {
  std::uint16_t format = SAMPLEFORMAT_UINT;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  return format == SAMPLEFORMAT_IEEEFP;
}

PictureResult<void> decodeFloatPage(TIFF* tif, Memory& memory, std::uint32_t width,
                                    std::uint32_t height, ThumbnailCanvas* canvas) {
  std::uint16_t bits = 0, samples = 1, planar = PLANARCONFIG_CONTIG, photometric = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  const bool grey = photometric == PHOTOMETRIC_MINISBLACK && samples >= 1;
  const bool rgb = photometric == PHOTOMETRIC_RGB && samples >= 3;
  if ((bits != 32 && bits != 64) || planar != PLANARCONFIG_CONTIG || (!grey && !rgb)) {
    return unsupported("TIFF floating-point layout");
  }
  if (!strilesInside(tif, memory.data.size())) return damaged("strip or tile outside the data");
  const bool tiled = TIFFIsTiled(tif) != 0;
  std::uint32_t bandWidth = width, bandHeight = height;
  if (tiled) {
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &bandWidth);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &bandHeight);
    if (bandWidth == 0 || bandHeight == 0) return damaged("TIFF tile size");
  } else {
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &bandHeight);
    bandHeight = std::clamp<std::uint32_t>(bandHeight, 1, height);
  }
  const std::uint64_t bandBytes = static_cast<std::uint64_t>(tiled ? TIFFTileSize64(tif)
                                                                   : TIFFStripSize64(tif));
  const std::uint64_t pixelBytes = std::uint64_t{samples} * (bits / 8u);
  if (bandBytes == 0 || bandBytes > kMaxBandBytes ||
      bandBytes < std::uint64_t{bandWidth} * bandHeight * pixelBytes) {
    return unsupported("TIFF band size");
  }
  PictureResult<DecodeBudget::Reservation> reserved =
      reserveDecodeMemory(bandBytes + kDecoderBytes, width, height);
  if (!reserved) return std::unexpected(reserved.error());
  std::vector<std::uint8_t> band(static_cast<std::size_t>(bandBytes));
  auto sampleAt = [&](std::size_t at) {
    double v = 0;
    if (bits == 32) {
      float f = 0;
      std::memcpy(&f, &band[at], sizeof f);  // libtiff gives the samples in host order
      v = f;
    } else {
      std::memcpy(&v, &band[at], sizeof v);
    }
    if (!(v > 0)) return std::uint8_t{0};  // negative, or not a number
    return static_cast<std::uint8_t>(std::min(v, 1.0) * 255.0 + 0.5);
  };
  std::uint32_t index = 0;
  for (std::uint32_t y = 0; y < height; y += bandHeight) {
    for (std::uint32_t x = 0; x < width; x += bandWidth, ++index) {
      const tmsize_t read = tiled ? TIFFReadEncodedTile(tif, index, band.data(),
                                                        static_cast<tmsize_t>(bandBytes))
                                  : TIFFReadEncodedStrip(tif, index, band.data(),
                                                         static_cast<tmsize_t>(bandBytes));
      if (read < 0 || !memory.error.empty()) {
        return damaged(memory.error.empty() ? "TIFF data unreadable" : memory.error);
      }
      if (canvas == nullptr) continue;
      const std::uint32_t columns = std::min(bandWidth, width - x);
      const std::uint32_t rows = std::min(bandHeight, height - y);
      canvas->forEachSampleIn(
          static_cast<int>(x), static_cast<int>(y), static_cast<int>(columns),
          static_cast<int>(rows), [&](int tx, int ty, int sx, int sy) {
            const std::size_t at =
                (static_cast<std::size_t>(static_cast<std::uint32_t>(sy) - y) * bandWidth +
                 (static_cast<std::uint32_t>(sx) - x)) *
                pixelBytes;
            const std::size_t step = bits / 8u;
            const std::uint8_t r = sampleAt(at);
            if (grey) canvas->set(tx, ty, r, r, r);
            else canvas->set(tx, ty, r, sampleAt(at + step), sampleAt(at + 2 * step));
          });
    }
  }
  return {};
}

// Decodes the current page; paints the thumbnail when given one.
PictureResult<void> decodePage(TIFF* tif, Memory& memory, ThumbnailCanvas* canvas) {
  std::uint32_t width = 0, height = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  if (!pictureSidesAccepted(width, height)) return damaged("picture dimensions invalid");
  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  if (!TIFFIsCODECConfigured(compression)) return unsupported("TIFF compression");
  if (floatSamples(tif)) return decodeFloatPage(tif, memory, width, height, canvas);
  char why[1024];
  if (!TIFFRGBAImageOK(tif, why)) {
    if (!memory.error.empty()) return damaged(memory.error);
    return unsupported(why);
  }
  if (!strilesInside(tif, memory.data.size())) return damaged("strip or tile outside the data");

  // One band (a row of tiles, or a strip) is read at a time: its RGBA raster, and the coded
  // strip or tile libtiff decodes it from (one per plane when the planes are stored apart).
  const bool tiled = TIFFIsTiled(tif) != 0;
  std::uint32_t bandWidth = width, bandHeight = height;
  if (tiled) {
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &bandWidth);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &bandHeight);
    if (bandWidth == 0 || bandHeight == 0) return damaged("TIFF tile size");
    bandWidth = std::min(bandWidth, width);
    bandHeight = std::min(bandHeight, height);
  } else {
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &bandHeight);
    bandHeight = std::clamp<std::uint32_t>(bandHeight, 1, height);
  }
  std::uint16_t samples = 1, planar = PLANARCONFIG_CONTIG;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  const std::uint64_t coded = static_cast<std::uint64_t>(tiled ? TIFFTileSize64(tif)
                                                               : TIFFStripSize64(tif)) *
                              (planar == PLANARCONFIG_SEPARATE ? samples : 1u);
  const std::uint64_t rasterBytes = std::uint64_t{bandWidth} * bandHeight * 4;
  if (rasterBytes > kMaxBandBytes || coded > kMaxBandBytes) return unsupported("TIFF band size");
  PictureResult<DecodeBudget::Reservation> reserved =
      reserveDecodeMemory(rasterBytes + coded + kDecoderBytes, width, height);
  if (!reserved) return std::unexpected(reserved.error());

  RgbaImage rgba;
  if (!TIFFRGBAImageBegin(&rgba.img, tif, 1, why)) {
    return damaged(memory.error.empty() ? std::string(why) : memory.error);
  }
  rgba.begun = true;
  // Asking for the orientation the page has makes libtiff give the rows as stored, top first:
  // the turn or mirroring is the whole picture's, applied by the thumbnail's sampling. (Asking
  // for any other would have each band flipped on its own.)
  rgba.img.req_orientation = rgba.img.orientation;
  std::vector<std::uint32_t> raster(std::size_t{bandWidth} * bandHeight);
  for (std::uint32_t y = 0; y < height; y += bandHeight) {
    const std::uint32_t rows = std::min(bandHeight, height - y);
    for (std::uint32_t x = 0; x < width; x += bandWidth) {
      const std::uint32_t columns = std::min(bandWidth, width - x);
      rgba.img.row_offset = static_cast<int>(y);
      rgba.img.col_offset = static_cast<int>(x);
      if (!TIFFRGBAImageGet(&rgba.img, raster.data(), columns, rows) || !memory.error.empty()) {
        return damaged(memory.error.empty() ? "TIFF data unreadable" : memory.error);
      }
      if (canvas == nullptr) continue;
      canvas->forEachSampleIn(
          static_cast<int>(x), static_cast<int>(y), static_cast<int>(columns),
          static_cast<int>(rows), [&](int tx, int ty, int sx, int sy) {
            const std::uint32_t p =
                raster[static_cast<std::size_t>(static_cast<std::uint32_t>(sy) - y) * columns +
                       (static_cast<std::uint32_t>(sx) - x)];
            // Colour already multiplied by alpha, as libtiff's RGBA output holds it.
            canvas->set(tx, ty, static_cast<std::uint8_t>(TIFFGetR(p)),
                        static_cast<std::uint8_t>(TIFFGetG(p)),
                        static_cast<std::uint8_t>(TIFFGetB(p)));
          });
    }
  }
  return {};
}

}  // namespace

PictureResult<Bytes> tiffThumbnail(ByteView data) {
  Memory memory;
  memory.data = data;
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) return damaged("TIFF decoder unavailable");
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(kMaxBandBytes));
  TIFFOpenOptionsSetErrorHandlerExtR(options, onError, &memory);
  TIFFOpenOptionsSetWarningHandlerExtR(options, onWarning, &memory);
  Tiff tiff;
  // Mapping hands libtiff the data in place instead of copies of each strip.
  tiff.tif = TIFFClientOpenExt("memory", "r", &memory, readProc, writeProc, seekProc, closeProc,
                               sizeProc, mapProc, unmapProc, options);
  TIFFOpenOptionsFree(options);
  if (tiff.tif == nullptr) return damaged(memory.error.empty() ? "TIFF unreadable" : memory.error);

  std::uint32_t width = 0, height = 0;
  TIFFGetField(tiff.tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff.tif, TIFFTAG_IMAGELENGTH, &height);
  if (!pictureSidesAccepted(width, height)) return damaged("picture dimensions invalid");
  ThumbnailCanvas canvas(static_cast<int>(width), static_cast<int>(height),
                         orientationTransform(orientationOf(tiff.tif)));
  for (int page = 0; page < kMaxPages; ++page) {
    PictureResult<void> decoded = decodePage(tiff.tif, memory, page == 0 ? &canvas : nullptr);
    if (!decoded) return std::unexpected(decoded.error());
    if (!TIFFReadDirectory(tiff.tif)) break;
  }
  if (!memory.error.empty()) return damaged(memory.error);
  Result<Bytes> jpeg = canvas.encode();
  return jpeg ? std::move(*jpeg) : Bytes{};
}

}  // namespace vantrel
