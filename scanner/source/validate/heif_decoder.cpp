// HEIC/HEIF and AVIF: our own reading of the item index (heif_items.cpp), and every tile of the
// primary picture decoded on its own, HEVC by libde265 and AV1 by dav1d. An AVIF sequence has
// its still picture judged and then every frame of its track.
//
// HEVC: the decoder conceals damage The HEVC decoder conceals damage: it warns and
// goes on, and a slice whose data was overwritten may end early and leave the rest of the tile
// undecoded without any warning. So a tile passes only when the decoder gave no warning and
// every part of the picture was reached (see UndecodedMarker).
#include <dav1d/dav1d.h>
#include <libde265/de265.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "validate/heif_items.h"
#include "validate/picture_decoders.h"
#include "validate/thumbnail.h"
#include "validate/yuv_colour.h"

namespace vantrel {
namespace {

constexpr auto kHvc1 = fourCC("hvc1");
constexpr auto kAv01 = fourCC("av01");
constexpr auto kGrid = fourCC("grid");
constexpr auto kPict = fourCC("pict");
constexpr auto kHvcC = fourCC("hvcC");
constexpr auto kIspe = fourCC("ispe");
constexpr auto kIrot = fourCC("irot");
constexpr auto kImir = fourCC("imir");
constexpr auto kColr = fourCC("colr");
constexpr auto kDimg = fourCC("dimg");
constexpr auto kAuxC = fourCC("auxC");
constexpr auto kPrem = fourCC("prem");

// The largest picture any HEVC level allows (level 6.2: 35,651,584 luma samples, no side over
// sqrt(8 x that)); a coded picture claiming more is refused before the decoder allocates it.
constexpr long long kMaxCodedSamples = 35'651'584;
constexpr int kMaxCodedSide = 16'888;

// What the decoders hold per sample of a coded picture while decoding it (measured): libde265
// its planes (up to 16-bit samples) and its per-block tables; dav1d its planes, its reference
// slots and its per-block state, and for a sequence the frames it keeps for reference.
// (A 12 MP 8-bit picture: 26 MiB in libde265, 44 MiB in dav1d; 10-bit planes take twice theirs.)
constexpr std::uint64_t kHevcBytesPerSample = 5;
constexpr std::uint64_t kAv1BytesPerSample = 6;
constexpr std::uint64_t kAv1SequenceBytesPerSample = 16;
constexpr std::uint64_t kDecoderBytes = 2u << 20;
// Pictures of one file judged (bursts and collections hold tens); a file claiming more is
// recognised, not judged.
constexpr std::size_t kMaxPictures = 1000;
// libde265 lays its tables out in 64-sample blocks, a coded picture may be padded to them.
constexpr long long kCodedBlock = 64;

long long paddedSamples(long long width, long long height) {
  return (width + kCodedBlock - 1) / kCodedBlock * kCodedBlock *
         ((height + kCodedBlock - 1) / kCodedBlock * kCodedBlock);
}

// Decoder warnings that say nothing about the picture's data.
bool warningTolerated(de265_error warning) {
  switch (warning) {
    case DE265_WARNING_NO_WPP_CANNOT_USE_MULTITHREADING:  // a threading hint
    case DE265_WARNING_NUMBER_OF_THREADS_LIMITED_TO_MAXIMUM:
      return true;
    default:
      return false;
  }
}

// A coded picture's luma plane is filled with marker bytes before decoding. A block the decoder
// never reached (a slice that ended early on overwritten data) keeps them; decoded samples
// matching a whole 8x8 block of the marker pattern do not occur.
class UndecodedMarker {
 public:
  UndecodedMarker() {
    std::uint32_t state = 0x9E3779B9u;
    for (std::uint8_t& b : table_) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      b = static_cast<std::uint8_t>(state >> 24);
    }
  }
  std::uint8_t at(int x, int y) const { return table_[(x + y * 131) & (kSize - 1)]; }
  void fill(std::uint8_t* plane, int stride, int widthBytes, int height) const {
    for (int y = 0; y < height; ++y) {
      std::uint8_t* row = plane + static_cast<std::ptrdiff_t>(y) * stride;
      for (int x = 0; x < widthBytes; ++x) row[x] = at(x, y);
    }
  }
  bool anyBlockUntouched(const std::uint8_t* plane, int stride, int widthBytes, int height,
                         int blockBytes) const {
    for (int by = 0; by + 8 <= height; by += 8) {
      for (int bx = 0; bx + blockBytes <= widthBytes; bx += blockBytes) {
        bool untouched = true;
        for (int y = by; y < by + 8 && untouched; ++y) {
          const std::uint8_t* row = plane + static_cast<std::ptrdiff_t>(y) * stride;
          for (int x = bx; x < bx + blockBytes; ++x) {
            if (row[x] != at(x, y)) {
              untouched = false;
              break;
            }
          }
        }
        if (untouched) return true;
      }
    }
    return false;
  }

 private:
  static constexpr int kSize = 1 << 16;
  std::array<std::uint8_t, kSize> table_;
};

const UndecodedMarker& marker() {
  static const UndecodedMarker m;
  return m;
}

// Picture planes allocated here, as the library's own allocator lays them out (rows padded to
// its alignment), so that a claimed size is refused first and the luma can be marked.
struct Allocation {
  long long maxSamples = kMaxCodedSamples;  // what the decode has reserved memory for
  bool refused = false;
};
constexpr std::size_t kPlaneAlignment = 64;

// The library's description of a picture to allocate, named after the callback that receives it.
template <typename>
struct RequestOf;
template <typename Context, typename Request, typename... Rest>
struct RequestOf<int (*)(Context, Request, Rest...)> {
  using type = Request;
};
using PictureRequest = RequestOf<decltype(de265_image_allocation::get_buffer)>::type;

int getBuffer(de265_decoder_context*, PictureRequest wanted, de265_image* img, void* userdata) {
  auto* allocation = static_cast<Allocation*>(userdata);
  if (wanted->width <= 0 || wanted->height <= 0 || wanted->width > kMaxCodedSide ||
      wanted->height > kMaxCodedSide ||
      static_cast<long long>(wanted->width) * wanted->height > allocation->maxSamples) {
    allocation->refused = true;
    return 0;
  }
  int subWidth = 2, subHeight = 2, planes = 3;
  if (wanted->format == de265_image_format_YUV422P8) subHeight = 1;
  if (wanted->format == de265_image_format_YUV444P8) subWidth = subHeight = 1;
  if (wanted->format == de265_image_format_mono8) planes = 1;
  const int alignment = std::max(1, wanted->alignment);
  for (int c = 0; c < planes; ++c) {
    const int width = c == 0 ? wanted->width : wanted->width / subWidth;
    const int height = c == 0 ? wanted->height : wanted->height / subHeight;
    const int bytesPerSample = (de265_get_bits_per_pixel(img, c) + 7) / 8;
    const int strideSamples = (width + alignment - 1) / alignment * alignment;
    const std::size_t stride = static_cast<std::size_t>(strideSamples) * bytesPerSample;
    // The library reads a little past a row's end in its vector code.
    void* block = std::malloc(stride * static_cast<std::size_t>(height) + 2 * kPlaneAlignment);
    if (block == nullptr) {
      for (int k = 0; k < c; ++k) std::free(de265_get_image_plane_user_data(img, k));
      return 0;
    }
    auto* plane = reinterpret_cast<std::uint8_t*>(
        (reinterpret_cast<std::uintptr_t>(block) + kPlaneAlignment - 1) & ~(kPlaneAlignment - 1));
    if (c == 0) marker().fill(plane, static_cast<int>(stride), width * bytesPerSample, height);
    de265_set_image_plane(img, c, plane, static_cast<int>(stride), block);
  }
  return 1;
}

void releaseBuffer(de265_decoder_context*, de265_image* img, void*) {
  for (int c = 0; c < 3; ++c) std::free(de265_get_image_plane_user_data(img, c));
}

struct Decoder {
  de265_decoder_context* ctx = de265_new_decoder();
  Allocation allocation;
  de265_image_allocation functions{getBuffer, releaseBuffer};
  Decoder() {
    if (ctx == nullptr) return;
    de265_set_image_allocation_functions(ctx, &functions, &allocation);
    // Deblocking and SAO only smooth decoded samples: every syntax element is still parsed and
    // every warning still raised, so the verdict cannot change; the thumbnail barely does.
    de265_set_parameter_bool(ctx, DE265_DECODER_PARAM_DISABLE_DEBLOCKING, 1);
    de265_set_parameter_bool(ctx, DE265_DECODER_PARAM_DISABLE_SAO, 1);
    de265_set_parameter_bool(ctx, DE265_DECODER_PARAM_BOOL_SEI_CHECK_HASH, 1);
  }
  ~Decoder() {
    if (ctx != nullptr) de265_free_decoder(ctx);
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
};

// The decoder configuration record ('hvcC'): 22 bytes of profile and format fields, of which
// byte 21 holds lengthSizeMinusOne in its low two bits; then numOfArrays u8 and per array:
// type u8, numNalus u16, and numNalus times (length u16, NAL unit). The parameter sets are there.
struct HevcConfig {
  int lengthSize = 4;
  std::vector<ByteView> parameterSets;
};

PictureResult<HevcConfig> readHvcC(ByteView b) {
  if (b.size() < 23) return damaged("hvcC cut off");
  HevcConfig config;
  config.lengthSize = (b[21] & 3) + 1;
  const int arrays = b[22];
  std::size_t at = 23;
  for (int a = 0; a < arrays; ++a) {
    if (b.size() - at < 3) return damaged("hvcC cut off");
    const std::uint32_t count = boxU16(b, at + 1);
    at += 3;
    for (std::uint32_t n = 0; n < count; ++n) {
      if (b.size() - at < 2) return damaged("hvcC cut off");
      const std::uint32_t length = boxU16(b, at);
      at += 2;
      if (b.size() - at < length) return damaged("hvcC cut off");
      config.parameterSets.push_back(b.subspan(at, length));
      at += length;
    }
  }
  return config;
}

struct Colour {
  bool known = false;
  int matrix = 6;
  bool fullRange = false;
  bool alpha = false;  // an alpha picture: its luma is the opacity, full range, painted as grey
};

// Paints the thumbnail pixels a decoded picture holds; alpha pictures as their luma alone.
void paint(YuvPlanes planes, const Colour& colour, int x0, int y0, int width, int height,
           ThumbnailCanvas* canvas) {
  if (canvas == nullptr) return;
  if (colour.alpha) {
    planes.plane[1] = planes.plane[2] = nullptr;
    planes.fullRange = true;
  }
  canvas->forEachSampleIn(x0, y0, width, height, [&](int tx, int ty, int sx, int sy) {
    const Rgb rgb = yuvToRgb(planes, sx - x0, sy - y0);
    canvas->set(tx, ty, rgb.r, rgb.g, rgb.b);
  });
}

// 'colr' of type 'nclx': primaries u16, transfer u16, matrix u16, full range in the top bit.
Colour colourOf(const HeifItems& items, const HeifItem& item) {
  for (const HeifProperty* p : items.propertiesOf(item)) {
    if (p->type == kColr && p->payload.size() >= 11 && boxU32(p->payload, 0) == fourCC("nclx")) {
      return {true, static_cast<int>(boxU16(p->payload, 8)), (p->payload[10] & 0x80) != 0};
    }
  }
  return {};
}

// Where one coded tile lands in the picture as stored (before any turn or mirroring).
struct Placement {
  int x = 0;
  int y = 0;
  int width = 0;  // the part of the tile inside the picture
  int height = 0;
  int codedWidth = 0;  // the tile's own size ('ispe'), which memory is reserved for
  int codedHeight = 0;
};

// One coded picture: the parameter sets of its 'hvcC', then its NAL units.
PictureResult<void> decodeHevcPicture(ByteView hvcC, ByteView units, const Placement& place,
                                      const Colour& colour, ThumbnailCanvas* canvas) {
  PictureResult<HevcConfig> config = readHvcC(hvcC);
  if (!config) return std::unexpected(config.error());

  // A claim past what judging may hold is refused here, unverified; one within it that the
  // coded picture then exceeds is damage (the allocation is refused).
  const long long samples = paddedSamples(place.codedWidth, place.codedHeight);
  PictureResult<DecodeBudget::Reservation> memory =
      reserveDecodeMemory(static_cast<std::uint64_t>(samples) * kHevcBytesPerSample + kDecoderBytes,
                          place.codedWidth, place.codedHeight);
  if (!memory) return std::unexpected(memory.error());
  Decoder decoder;
  decoder.allocation.maxSamples = std::min(samples, kMaxCodedSamples);
  if (decoder.ctx == nullptr) return damaged("HEVC decoder unavailable");
  for (ByteView nal : config->parameterSets) {
    de265_push_NAL(decoder.ctx, nal.data(), static_cast<int>(nal.size()), 0, nullptr);
  }
  // The coded data: NAL units, each after a big-endian length of lengthSize bytes, filling
  // the data exactly.
  std::size_t at = 0;
  const std::size_t lengthSize = static_cast<std::size_t>(config->lengthSize);
  while (at < units.size()) {
    if (units.size() - at < lengthSize) return damaged("NAL length cut off");
    std::uint64_t length = 0;
    for (std::size_t i = 0; i < lengthSize; ++i) length = (length << 8) | units[at + i];
    at += lengthSize;
    if (length == 0 || length > units.size() - at) return damaged("NAL unit outside the item");
    de265_push_NAL(decoder.ctx, units.data() + at, static_cast<int>(length), 0, nullptr);
    at += static_cast<std::size_t>(length);
  }
  de265_flush_data(decoder.ctx);

  const de265_image* picture = nullptr;
  int more = 1;
  while (more != 0 && picture == nullptr) {
    const de265_error err = de265_decode(decoder.ctx, &more);
    for (de265_error w = de265_get_warning(decoder.ctx); w != DE265_OK;
         w = de265_get_warning(decoder.ctx)) {
      if (!warningTolerated(w)) return damaged(de265_get_error_text(w));
    }
    if (decoder.allocation.refused) return damaged("coded picture too large");
    if (err != DE265_OK && err != DE265_ERROR_WAITING_FOR_INPUT_DATA) {
      return damaged(de265_get_error_text(err));
    }
    picture = de265_get_next_picture(decoder.ctx);
    // Everything was pushed and flushed: waiting for more input means there is no more.
    if (err == DE265_ERROR_WAITING_FOR_INPUT_DATA) break;
  }
  if (picture == nullptr) return damaged("no picture decoded");

  const int codedWidth = de265_get_image_width(picture, 0);
  const int codedHeight = de265_get_image_height(picture, 0);
  if (codedWidth < place.width || codedHeight < place.height) {
    return damaged("tile smaller than its place");
  }
  YuvPlanes planes;
  planes.bitDepth = de265_get_bits_per_pixel(picture, 0);
  if (planes.bitDepth < 8 || planes.bitDepth > 16) return unsupported("bit depth");
  planes.plane[0] = de265_get_image_plane(picture, 0, &planes.stride[0]);
  const int bytesPerSample = (planes.bitDepth + 7) / 8;
  if (marker().anyBlockUntouched(planes.plane[0], planes.stride[0], codedWidth * bytesPerSample,
                                 codedHeight, 8 * bytesPerSample)) {
    return damaged("part of the picture was never decoded");
  }
  const de265_chroma chroma = de265_get_chroma_format(picture);
  if (chroma != de265_chroma_mono) {
    planes.plane[1] = de265_get_image_plane(picture, 1, &planes.stride[1]);
    planes.plane[2] = de265_get_image_plane(picture, 2, &planes.stride[2]);
    planes.chromaShiftX = chroma == de265_chroma_444 ? 0 : 1;
    planes.chromaShiftY = chroma == de265_chroma_420 ? 1 : 0;
  }
  planes.matrix = colour.known ? colour.matrix : de265_get_image_matrix_coefficients(picture);
  planes.fullRange = colour.known ? colour.fullRange : de265_get_image_full_range_flag(picture) != 0;
  paint(planes, colour, place.x, place.y, place.width, place.height, canvas);
  return {};
}


PictureResult<void> decodeHevcTile(const HeifItems& items, const HeifItem& tile, ByteView data,
                                   const Placement& place, const Colour& colour,
                                   ThumbnailCanvas* canvas) {
  const HeifProperty* hvcC = items.property(tile, kHvcC);
  if (hvcC == nullptr) return damaged("tile without hvcC");
  PictureResult<Bytes> coded = heifItemData(items, tile, data);
  if (!coded) return std::unexpected(coded.error());
  return decodeHevcPicture(hvcC->payload, *coded, place, colour, canvas);
}


// AV1 (AVIF): the item's data is a complete temporal unit of OBUs, sequence header included.
// dav1d is told to hold to the standard strictly; every error it returns is damage.
struct Av1Decoder {
  Dav1dContext* ctx = nullptr;
  Dav1dPicture picture{};
  bool hasPicture = false;
  ~Av1Decoder() {
    if (hasPicture) dav1d_picture_unref(&picture);
    if (ctx != nullptr) dav1d_close(&ctx);
  }
};

PictureResult<void> decodeAv1Tile(const HeifItems& items, const HeifItem& tile, ByteView data,
                                  const Placement& place, const Colour& colour,
                                  ThumbnailCanvas* canvas) {
  PictureResult<Bytes> coded = heifItemData(items, tile, data);
  if (!coded) return std::unexpected(coded.error());
  if (coded->empty()) return damaged("empty AV1 item");
  const long long samples = paddedSamples(place.codedWidth, place.codedHeight);
  PictureResult<DecodeBudget::Reservation> memory =
      reserveDecodeMemory(static_cast<std::uint64_t>(samples) * kAv1BytesPerSample + kDecoderBytes,
                          place.codedWidth, place.codedHeight);
  if (!memory) return std::unexpected(memory.error());
  Dav1dSettings settings;
  dav1d_default_settings(&settings);
  settings.n_threads = 1;  // the candidate workers already keep every core busy
  settings.max_frame_delay = 1;
  settings.frame_size_limit = static_cast<unsigned>(samples);
  settings.all_layers = 0;
  settings.strict_std_compliance = 1;
  settings.logger.callback = nullptr;  // its complaints about damaged data are the verdict's
  Av1Decoder decoder;
  if (dav1d_open(&decoder.ctx, &settings) != 0) return damaged("AV1 decoder unavailable");
  Dav1dData input{};
  std::uint8_t* buffer = dav1d_data_create(&input, coded->size());
  if (buffer == nullptr) return damaged("AV1 decoder out of memory");
  std::memcpy(buffer, coded->data(), coded->size());
  struct Unref {
    Dav1dData* d;
    ~Unref() {
      if (d->sz != 0) dav1d_data_unref(d);
    }
  } unref{&input};
  int result = 0;
  while (input.sz != 0 || !decoder.hasPicture) {
    if (input.sz != 0) {
      result = dav1d_send_data(decoder.ctx, &input);
      if (result < 0 && result != DAV1D_ERR(EAGAIN)) return damaged("AV1 data invalid");
    }
    if (!decoder.hasPicture) {
      result = dav1d_get_picture(decoder.ctx, &decoder.picture);
      if (result == 0) {
        decoder.hasPicture = true;
      } else if (result != DAV1D_ERR(EAGAIN)) {
        return damaged("AV1 data invalid");
      } else if (input.sz == 0) {
        break;
      }
    } else if (input.sz != 0 && result == DAV1D_ERR(EAGAIN)) {
      return damaged("AV1 data after the picture");
    }
  }
  if (!decoder.hasPicture) return damaged("no picture decoded");
  const Dav1dPicture& p = decoder.picture;
  if (p.p.w < place.width || p.p.h < place.height) return damaged("tile smaller than its place");
  YuvPlanes planes;
  planes.bitDepth = p.p.bpc;
  planes.plane[0] = static_cast<const std::uint8_t*>(p.data[0]);
  planes.stride[0] = static_cast<int>(p.stride[0]);
  if (p.p.layout != DAV1D_PIXEL_LAYOUT_I400) {
    for (int c = 1; c < 3; ++c) {
      planes.plane[c] = static_cast<const std::uint8_t*>(p.data[c]);
      planes.stride[c] = static_cast<int>(p.stride[1]);
    }
    planes.chromaShiftX = p.p.layout == DAV1D_PIXEL_LAYOUT_I444 ? 0 : 1;
    planes.chromaShiftY = p.p.layout == DAV1D_PIXEL_LAYOUT_I420 ? 1 : 0;
  }
  planes.matrix = colour.known ? colour.matrix : static_cast<int>(p.seq_hdr->mtrx);
  planes.fullRange = colour.known ? colour.fullRange : p.seq_hdr->color_range != 0;
  if (planes.matrix == 2) planes.matrix = 6;  // not given: BT.601, as decoders commonly take it
  paint(planes, colour, place.x, place.y, place.width, place.height, canvas);
  return {};
}

// Every frame of an AV1 image sequence, in order through one decoder (frames refer to earlier
// ones). Any error, or a frame that never comes out, is damage.
PictureResult<void> decodeAv1Sequence(const std::vector<ByteView>& samples, int width,
                                      int height) {
  const long long frameSamples = paddedSamples(width, height);
  PictureResult<DecodeBudget::Reservation> memory = reserveDecodeMemory(
      static_cast<std::uint64_t>(frameSamples) * kAv1SequenceBytesPerSample + kDecoderBytes,
      width, height);
  if (!memory) return std::unexpected(memory.error());
  Dav1dSettings settings;
  dav1d_default_settings(&settings);
  settings.n_threads = 1;
  settings.max_frame_delay = 1;
  settings.frame_size_limit = static_cast<unsigned>(frameSamples);
  settings.all_layers = 0;
  settings.strict_std_compliance = 1;
  settings.logger.callback = nullptr;  // its complaints about damaged data are the verdict's
  Av1Decoder decoder;
  if (dav1d_open(&decoder.ctx, &settings) != 0) return damaged("AV1 decoder unavailable");
  std::size_t pictures = 0;
  auto drain = [&]() -> PictureResult<void> {
    for (;;) {
      Dav1dPicture picture{};
      const int result = dav1d_get_picture(decoder.ctx, &picture);
      if (result == DAV1D_ERR(EAGAIN)) return {};
      if (result < 0) return damaged("AV1 frame invalid");
      dav1d_picture_unref(&picture);
      ++pictures;
    }
  };
  for (ByteView sample : samples) {
    if (sample.empty()) return damaged("empty AV1 frame");
    Dav1dData input{};
    std::uint8_t* buffer = dav1d_data_create(&input, sample.size());
    if (buffer == nullptr) return damaged("AV1 decoder out of memory");
    std::memcpy(buffer, sample.data(), sample.size());
    while (input.sz != 0) {
      const int result = dav1d_send_data(decoder.ctx, &input);
      if (result < 0 && result != DAV1D_ERR(EAGAIN)) {
        dav1d_data_unref(&input);
        return damaged("AV1 frame invalid");
      }
      PictureResult<void> drained = drain();
      if (!drained) {
        if (input.sz != 0) dav1d_data_unref(&input);
        return drained;
      }
    }
  }
  if (pictures < samples.size()) return damaged("AV1 frames missing");
  return {};
}

// One coded picture of the codec the file's format names; another codec is not decoded here.
PictureResult<void> decodeTile(const HeifItems& items, const HeifItem& tile, ByteView data,
                               const Placement& place, const Colour& colour, std::uint32_t codec,
                               ThumbnailCanvas* canvas) {
  if (tile.type != codec) return unsupported("tile of another codec");
  if (tile.protectedItem) return unsupported("protected item");
  if (codec == kAv01) return decodeAv1Tile(items, tile, data, place, colour, canvas);
  return decodeHevcTile(items, tile, data, place, colour, canvas);
}

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// 'ispe': version/flags u32, width u32, height u32.
PictureResult<Size> spatialExtent(const HeifItems& items, const HeifItem& item) {
  const HeifProperty* ispe = items.property(item, kIspe);
  if (ispe == nullptr || ispe->payload.size() < 12) return damaged("picture without size");
  return Size{boxU32(ispe->payload, 4), boxU32(ispe->payload, 8)};
}

// 'irot' (angle in its low two bits, quarter turns anticlockwise) and 'imir' (axis in the low
// bit: 0 mirrors top and bottom, 1 left and right), in the order they are associated.
PictureTransform transformOf(const HeifItems& items, const HeifItem& item) {
  PictureTransform t;
  for (const HeifProperty* p : items.propertiesOf(item)) {
    if (p->payload.empty()) continue;
    if (p->type == kIrot) t.quarterTurns = p->payload[0] & 3;
    if (p->type == kImir) {
      if ((p->payload[0] & 1) != 0) t.mirrorLeftRight = true;
      else t.mirrorTopBottom = true;
    }
  }
  return t;
}

// A 'grid' item's data: version u8, flags u8 (bit 0: 32-bit sizes), rows-1 u8, columns-1 u8,
// output width and height; its tiles are its 'dimg' references, row by row.
PictureResult<void> decodeGrid(const HeifItems& items, const HeifItem& grid, ByteView data,
                               std::uint32_t codec, const Colour& colour, ThumbnailCanvas* canvas) {
  PictureResult<Bytes> description = heifItemData(items, grid, data);
  if (!description) return std::unexpected(description.error());
  const ByteView g = *description;
  if (g.size() < 8) return damaged("grid description cut off");
  const bool wide = (g[1] & 1) != 0;
  if (wide && g.size() < 12) return damaged("grid description cut off");
  const int rows = g[2] + 1;
  const int columns = g[3] + 1;
  const std::uint32_t width = wide ? boxU32(g, 4) : boxU16(g, 4);
  const std::uint32_t height = wide ? boxU32(g, 8) : boxU16(g, 6);
  if (!pictureSidesAccepted(width, height)) return damaged("picture dimensions invalid");
  auto refs = grid.references.find(kDimg);
  if (refs == grid.references.end() ||
      refs->second.size() != static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns)) {
    return damaged("grid tiles missing");
  }
  const HeifItem* first = items.item(refs->second.front());
  if (first == nullptr) return damaged("grid tile missing");
  PictureResult<Size> tileSize = spatialExtent(items, *first);
  if (!tileSize) return std::unexpected(tileSize.error());
  // Tiles cover the output, and the last row and column reach into it.
  if (!pictureSidesAccepted(tileSize->width, tileSize->height) ||
      static_cast<std::uint64_t>(tileSize->width) * columns < width ||
      static_cast<std::uint64_t>(tileSize->height) * rows < height ||
      static_cast<std::uint64_t>(tileSize->width) * (columns - 1) >= width ||
      static_cast<std::uint64_t>(tileSize->height) * (rows - 1) >= height) {
    return damaged("grid tiles do not fit the picture");
  }
  const Colour gridColour = colour.known ? colour : colourOf(items, grid);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      const HeifItem* tile = items.item(refs->second[static_cast<std::size_t>(r * columns + c)]);
      if (tile == nullptr) return damaged("grid tile missing");
      Placement place;
      place.x = static_cast<int>(tileSize->width) * c;
      place.y = static_cast<int>(tileSize->height) * r;
      place.width = std::min(static_cast<int>(tileSize->width), static_cast<int>(width) - place.x);
      place.height =
          std::min(static_cast<int>(tileSize->height), static_cast<int>(height) - place.y);
      place.codedWidth = static_cast<int>(tileSize->width);
      place.codedHeight = static_cast<int>(tileSize->height);
      Colour tileColour = gridColour.known ? gridColour : colourOf(items, *tile);
      tileColour.alpha = colour.alpha;
      PictureResult<void> decoded =
          decodeTile(items, *tile, data, place, tileColour, codec, canvas);
      if (!decoded) return decoded;
    }
  }
  return {};
}

// The size a picture is shown at before its turn: a grid's output size, a coded picture's 'ispe'.
PictureResult<Size> pictureSize(const HeifItems& items, const HeifItem& item, ByteView data) {
  if (item.type != kGrid) return spatialExtent(items, item);
  PictureResult<Bytes> description = heifItemData(items, item, data);
  if (!description) return std::unexpected(description.error());
  const ByteView g = *description;
  if (g.size() < 8 || ((g[1] & 1) != 0 && g.size() < 12)) return damaged("grid description cut off");
  const bool wide = (g[1] & 1) != 0;
  return Size{wide ? boxU32(g, 4) : boxU16(g, 4), wide ? boxU32(g, 8) : boxU16(g, 6)};
}

// One picture, a single coded picture or a grid of them, decoded whole; painted when a canvas
// is given. A picture of another codec, or another derivation, is not decoded here.
PictureResult<void> decodePicture(const HeifItems& items, const HeifItem& item, ByteView data,
                                  std::uint32_t codec, const Colour& colour,
                                  ThumbnailCanvas* canvas) {
  if (item.protectedItem) return unsupported("protected item");
  if (item.type == kGrid) return decodeGrid(items, item, data, codec, colour, canvas);
  if (item.type != codec) return unsupported("picture of another codec");
  PictureResult<Size> size = spatialExtent(items, item);
  if (!size) return std::unexpected(size.error());
  if (!pictureSidesAccepted(size->width, size->height)) {
    return damaged("picture dimensions invalid");
  }
  const int width = static_cast<int>(size->width);
  const int height = static_cast<int>(size->height);
  Colour itemColour = colour.known ? colour : colourOf(items, item);
  itemColour.alpha = colour.alpha;
  return decodeTile(items, item, data, Placement{0, 0, width, height, width, height}, itemColour,
                    codec, canvas);
}

// 'auxC': version/flags u32, then the auxiliary type as a zero-terminated URN.
bool isAlpha(const HeifItems& items, const HeifItem& item) {
  const HeifProperty* auxC = items.property(item, kAuxC);
  if (auxC == nullptr || auxC->payload.size() < 4) return false;
  const ByteView urn = auxC->payload.subspan(4);
  const std::string_view type(reinterpret_cast<const char*>(urn.data()),
                              std::find(urn.begin(), urn.end(), 0) - urn.begin());
  return type == "urn:mpeg:hevc:2015:auxid:1" ||
         type == "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha";
}

// What the user is told about a damaged picture: which one, when the file holds several, and
// which layer of it.
std::string damageNote(std::size_t index, std::size_t count, bool auxiliary, bool alpha) {
  std::string note;
  if (count > 1) {
    note.append("共 ").append(std::to_string(count)).append(" 张图像，第 ");
    note.append(std::to_string(index + 1)).append(" 张");
  } else {
    note.append("图片");
  }
  if (auxiliary) note.append(alpha ? "的透明度图层" : "的辅助图层（深度图等）");
  else if (count > 1) note.append("图像");
  note.append("无法完整解码，数据可能已被覆盖");
  return note;
}

// The thumbnail of the primary picture, with its alpha picture applied, after every top-level
// picture and every auxiliary picture of theirs was decoded whole. A picture of another codec
// than the file's keeps the file's verdict to its header when it is the primary one, and is
// only checked for its extents otherwise.
PictureResult<Bytes> judgePictures(ByteView data, std::uint32_t codec) {
  PictureResult<HeifItems> items = readHeifItems(data);
  if (!items) return std::unexpected(items.error());
  if (items->handler != kPict) return unsupported("not a picture collection");
  const HeifItem* primary = items->item(items->primary);
  if (primary == nullptr) return damaged("primary item missing");
  if (primary->protectedItem) return unsupported("protected item");
  if (primary->type != kGrid && primary->type != codec) {
    return unsupported("primary picture of another codec");
  }
  const std::vector<const HeifItem*> pictures = topLevelPictures(*items);
  if (pictures.size() > kMaxPictures) return unsupported("too many pictures");
  const auto auxiliaries = auxiliaryPictures(*items);
  PictureResult<Size> primarySize = pictureSize(*items, *primary, data);
  if (!primarySize) return std::unexpected(primarySize.error());
  if (!pictureSidesAccepted(primarySize->width, primarySize->height)) {
    return damaged("picture dimensions invalid");
  }
  const PictureTransform transform = transformOf(*items, *primary);
  ThumbnailCanvas canvas(static_cast<int>(primarySize->width),
                         static_cast<int>(primarySize->height), transform);
  std::optional<ThumbnailCanvas> alphaCanvas;
  for (std::size_t index = 0; index < pictures.size(); ++index) {
    const HeifItem& picture = *pictures[index];
    const bool isPrimary = &picture == primary;
    auto fail = [&](PictureError error, bool auxiliary, bool alpha) {
      return withNote(std::move(error), damageNote(index, pictures.size(), auxiliary, alpha));
    };
    if (!extentsInside(*items, picture, data)) {
      return fail(damaged("item extent outside the data").error(), false, false);
    }
    PictureResult<void> decoded =
        decodePicture(*items, picture, data, codec, Colour{}, isPrimary ? &canvas : nullptr);
    if (!decoded) {
      if (decoded.error().tooLarge) return std::unexpected(decoded.error());
      if (!decoded.error().unsupported) return fail(decoded.error(), false, false);
      if (isPrimary) return std::unexpected(decoded.error());
      continue;  // not decoded here; its extents were checked
    }
    auto ofPicture = auxiliaries.find(picture.id);
    if (ofPicture == auxiliaries.end()) continue;
    for (const HeifItem* auxiliary : ofPicture->second) {
      const bool alpha = isAlpha(*items, *auxiliary);
      if (!extentsInside(*items, *auxiliary, data)) {
        return fail(damaged("item extent outside the data").error(), true, alpha);
      }
      // The primary picture's alpha is painted too when it has the picture's own size.
      ThumbnailCanvas* paintAlpha = nullptr;
      if (isPrimary && alpha && !alphaCanvas) {
        PictureResult<Size> size = pictureSize(*items, *auxiliary, data);
        if (size && size->width == primarySize->width && size->height == primarySize->height) {
          alphaCanvas.emplace(static_cast<int>(size->width), static_cast<int>(size->height),
                              transform);
          paintAlpha = &*alphaCanvas;
        }
      }
      Colour auxiliaryColour;
      auxiliaryColour.alpha = alpha;
      PictureResult<void> auxDecoded =
          decodePicture(*items, *auxiliary, data, codec, auxiliaryColour, paintAlpha);
      if (!auxDecoded) {
        if (paintAlpha != nullptr) alphaCanvas.reset();
        if (auxDecoded.error().tooLarge) return std::unexpected(auxDecoded.error());
        if (!auxDecoded.error().unsupported) return fail(auxDecoded.error(), true, alpha);
      }
    }
  }
  // Transparency shows on black, as the other formats' thumbnails have it; a colour picture
  // stored already multiplied by its alpha ('prem') is not multiplied again.
  if (alphaCanvas) {
    auto premultiplied = primary->references.find(kPrem);
    canvas.applyAlpha(*alphaCanvas, premultiplied != primary->references.end());
  }
  Result<Bytes> jpeg = canvas.encode();
  return jpeg ? std::move(*jpeg) : Bytes{};
}

}  // namespace

PictureResult<Bytes> heifThumbnail(ByteView data) {
  return judgePictures(data, kHvc1);
}

PictureResult<Bytes> hevcFrameThumbnail(ByteView hvcC, ByteView frame, int width, int height,
                                        PictureTransform transform) {
  if (!pictureSidesAccepted(width, height)) return damaged("picture dimensions invalid");
  ThumbnailCanvas canvas(width, height, transform);
  const Placement place{0, 0, width, height, width, height};
  PictureResult<void> decoded = decodeHevcPicture(hvcC, frame, place, Colour{}, &canvas);
  if (!decoded) return std::unexpected(decoded.error());
  Result<Bytes> jpeg = canvas.encode();
  return jpeg ? std::move(*jpeg) : Bytes{};
}

PictureResult<Bytes> avifThumbnail(ByteView data) {
  PictureResult<Bytes> thumbnail = judgePictures(data, kAv01);
  if (!thumbnail) return thumbnail;
  PictureResult<std::vector<ByteView>> frames = sequenceSamples(data);
  if (!frames) return std::unexpected(frames.error());
  if (frames->empty()) return thumbnail;
  PictureResult<HeifItems> items = readHeifItems(data);
  if (!items) return std::unexpected(items.error());
  const HeifItem* primary = items->item(items->primary);
  if (primary == nullptr) return damaged("primary item missing");
  PictureResult<Size> size = pictureSize(*items, *primary, data);
  if (!size) return std::unexpected(size.error());
  PictureResult<void> decoded = decodeAv1Sequence(*frames, static_cast<int>(size->width),
                                                  static_cast<int>(size->height));
  if (!decoded) return std::unexpected(decoded.error());
  return thumbnail;
}

}  // namespace vantrel
