// WebP through libwebp: a still picture (lossy VP8 or lossless VP8L, with or without alpha) is
// decoded whole, an animation frame by frame through the demuxer, which also checks the chunk
// structure. A cut stream fails (the decoders report running out of data). What a lossy VP8
// stream cannot reveal: its partitions carry no checksum and no end marker, so bytes
// overwritten in place inside the coefficient data decode to wrong pixels without an error.
#include <webp/decode.h>
#include <webp/demux.h>

#include "validate/picture_decoders.h"
#include "validate/thumbnail.h"

namespace vantrel {
namespace {

// What libwebp holds per pixel of the picture while decoding it (measured on its sources' own
// buffers): the RGBA output, plus a lossy picture's alpha plane, or a lossless picture's own
// ARGB copy; an animation holds two canvases and decodes each frame beside them. A little more
// for the decoder's rows and tables.
// (A 12 MP picture: 47 MiB lossy, 87 MiB lossless.)
constexpr std::uint64_t kLossyBytesPerPixel = 5;
constexpr std::uint64_t kLosslessBytesPerPixel = 8;
constexpr std::uint64_t kAnimationBytesPerPixel = 12;
constexpr std::uint64_t kDecoderBytes = 1u << 20;

Bytes sample(const std::uint8_t* rgba, int width, int height, int stride) {
  ThumbnailCanvas canvas(width, height);
  canvas.forEachSampleIn(0, 0, width, height, [&](int tx, int ty, int sx, int sy) {
    const std::uint8_t* p = rgba + static_cast<std::size_t>(sy) * static_cast<std::size_t>(stride) +
                            static_cast<std::size_t>(sx) * 4;
    canvas.set(tx, ty, p[0], p[1], p[2], p[3]);
  });
  Result<Bytes> jpeg = canvas.encode();
  return jpeg ? std::move(*jpeg) : Bytes{};
}

PictureResult<Bytes> decodeStill(ByteView data) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return damaged("WebP decoder unavailable");
  config.output.colorspace = MODE_RGBA;
  const VP8StatusCode status = WebPDecode(data.data(), data.size(), &config);
  struct Release {
    WebPDecBuffer* buffer;
    ~Release() { WebPFreeDecBuffer(buffer); }
  } release{&config.output};
  if (status != VP8_STATUS_OK) return damaged("WebP decoding failed");
  const WebPRGBABuffer& rgba = config.output.u.RGBA;
  return sample(rgba.rgba, config.output.width, config.output.height, rgba.stride);
}

PictureResult<Bytes> decodeAnimation(ByteView data) {
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return damaged("WebP decoder unavailable");
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  const WebPData webp{data.data(), data.size()};
  struct Decoder {
    WebPAnimDecoder* d;
    ~Decoder() { WebPAnimDecoderDelete(d); }
  } decoder{WebPAnimDecoderNew(&webp, &options)};
  // The demuxer refuses a file whose chunks do not add up (cut, or a frame header overwritten).
  if (decoder.d == nullptr) return damaged("WebP animation structure invalid");
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(decoder.d, &info)) return damaged("WebP animation structure invalid");
  if (!pictureSidesAccepted(info.canvas_width, info.canvas_height) || info.frame_count == 0) {
    return damaged("picture dimensions invalid");
  }
  Bytes thumbnail;
  for (std::uint32_t frame = 0; frame < info.frame_count; ++frame) {
    std::uint8_t* canvas = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder.d, &canvas, &timestamp)) {
      return damaged("WebP frame decoding failed");
    }
    if (frame == 0) {
      const int width = static_cast<int>(info.canvas_width);
      thumbnail = sample(canvas, width, static_cast<int>(info.canvas_height), width * 4);
    }
  }
  return thumbnail;
}

}  // namespace

PictureResult<Bytes> webpThumbnail(ByteView data) {
  WebPBitstreamFeatures features;
  const VP8StatusCode status = WebPGetFeatures(data.data(), data.size(), &features);
  if (status == VP8_STATUS_UNSUPPORTED_FEATURE) return unsupported("WebP feature");
  if (status != VP8_STATUS_OK) return damaged("WebP header invalid");
  // WebP itself allows 16383 a side; the claim is checked before any pixel buffer exists.
  if (!pictureSidesAccepted(features.width, features.height)) {
    return damaged("picture dimensions invalid");
  }
  const std::uint64_t perPixel = features.has_animation ? kAnimationBytesPerPixel
                                 : features.format == 2 ? kLosslessBytesPerPixel
                                                        : kLossyBytesPerPixel;
  const std::uint64_t pixels =
      static_cast<std::uint64_t>(features.width) * static_cast<std::uint64_t>(features.height);
  PictureResult<DecodeBudget::Reservation> memory =
      reserveDecodeMemory(pixels * perPixel + kDecoderBytes, features.width, features.height);
  if (!memory) return std::unexpected(memory.error());
  return features.has_animation ? decodeAnimation(data) : decodeStill(data);
}

}  // namespace vantrel
