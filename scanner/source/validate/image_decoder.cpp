#include "validate/image_decoder.h"

#include <algorithm>
#include <new>
#include <optional>

#include "validate/bmp_decoder.h"
#include "validate/picture_decoders.h"

namespace vantrel {
namespace {

bool startsWith(ByteView data, std::initializer_list<int> prefix) {
  if (data.size() < prefix.size()) return false;
  std::size_t i = 0;
  for (int b : prefix) {
    // -1 matches any byte (the GIF version digit).
    if (b >= 0 && data[i] != b) return false;
    ++i;
  }
  return true;
}

Result<Image> decodeBySignature(ByteView data, ImageDetail detail) {
  if (startsWith(data, {0xFF, 0xD8})) return decodeJPEG(data, detail);
  if (startsWith(data, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'})) return decodePNG(data);
  if (startsWith(data, {'G', 'I', 'F', '8', -1, 'a'})) return decodeGIF(data);
  return fail("image: unknown format");
}

std::uint32_t be32(ByteView d, std::size_t at) {
  return (std::uint32_t{d[at]} << 24) | (std::uint32_t{d[at + 1]} << 16) |
         (std::uint32_t{d[at + 2]} << 8) | d[at + 3];
}
std::uint32_t le16(ByteView d, std::size_t at) {
  return d[at] | (std::uint32_t{d[at + 1]} << 8);
}

// The RGBA raster, 4 bytes a pixel, grows with the rows that arrive: while it moves to a larger
// block both are held, up to twice the raster.
constexpr std::uint64_t kGrowingRaster = 8;

struct Claim {
  long long width = 0;
  long long height = 0;
  std::uint64_t bytesPerPixel = kGrowingRaster;
};

// A JPEG's frame header (SOFn): the markers before it are walked by their lengths. Its
// precision u8, height u16, width u16 follow the marker's length.
std::optional<Claim> jpegClaim(ByteView data, ImageDetail detail) {
  std::size_t at = 2;
  while (at + 9 < data.size()) {
    if (data[at] != 0xFF) return std::nullopt;
    const std::uint8_t marker = data[at + 1];
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    const bool frame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      Claim c;
      c.height = (data[at + 5] << 8) | data[at + 6];
      c.width = (data[at + 7] << 8) | data[at + 8];
      // Judged for a thumbnail, the raster is at most half of each side.
      c.bytesPerPixel = detail == ImageDetail::thumbnail ? kGrowingRaster / 4 : kGrowingRaster;
      // Progressive pictures keep every coefficient of the picture: two bytes a sample of each
      // component, whose sampling factors (components u8, then per component: id u8, factors
      // u8 as horizontal << 4 | vertical, table u8) say how many it has per pixel.
      if ((marker & 3) == 2) {
        const std::size_t components = data[at + 9];
        if (at + 10 + 3 * components > data.size() || components == 0) return std::nullopt;
        unsigned maxH = 1, maxV = 1, samples = 0;
        for (std::size_t k = 0; k < components; ++k) {
          const std::uint8_t f = data[at + 11 + 3 * k];
          maxH = std::max(maxH, static_cast<unsigned>(f >> 4));
          maxV = std::max(maxV, static_cast<unsigned>(f & 15));
        }
        for (std::size_t k = 0; k < components; ++k) {
          const std::uint8_t f = data[at + 11 + 3 * k];
          samples += static_cast<unsigned>(f >> 4) * static_cast<unsigned>(f & 15);
        }
        c.bytesPerPixel += (2 * samples + maxH * maxV - 1) / (maxH * maxV);
      }
      return c;
    }
    at += 2 + ((data[at + 2] << 8) | data[at + 3]);
  }
  return std::nullopt;
}

// What the header claims; nothing when the header is not there (the decoder then fails).
std::optional<Claim> claimOf(std::string_view ext, ByteView data, ImageDetail detail) {
  if (ext == ".bmp") {
    if (data.size() < 26) return std::nullopt;
    const auto height = static_cast<std::int32_t>(le16(data, 22) | (le16(data, 24) << 16));
    return Claim{static_cast<std::int32_t>(le16(data, 18) | (le16(data, 20) << 16)),
                 height < 0 ? -static_cast<long long>(height) : height, 4};  // one block
  }
  if (startsWith(data, {0xFF, 0xD8})) return jpegClaim(data, detail);
  if (startsWith(data, {0x89, 'P', 'N', 'G'}) && data.size() >= 24) {
    return Claim{be32(data, 16), be32(data, 20), kGrowingRaster};
  }
  // GIF: the screen's sides; the first frame's colour indexes beside the raster.
  if (startsWith(data, {'G', 'I', 'F'}) && data.size() >= 10) {
    return Claim{le16(data, 6), le16(data, 8), kGrowingRaster + 1};
  }
  return std::nullopt;
}

// Decoders' own rows, tables and the library state beside the raster.
constexpr std::uint64_t kDecoderBytes = 1u << 20;
constexpr std::string_view kTooLargeMark = "解码所需内存超出验证上限";

}  // namespace

bool isTooLargeToJudge(const Error& error) {
  return error.text().find(kTooLargeMark) != std::string::npos;
}

Result<Image> decodeCommonImage(std::string_view ext, ByteView data, ImageDetail detail) {
  std::optional<DecodeBudget::Reservation> memory;
  if (std::optional<Claim> claim = claimOf(ext, data, detail)) {
    if (claim->width > 0 && claim->height > 0 && imageSidesAccepted(claim->width, claim->height)) {
      PictureResult<DecodeBudget::Reservation> reserved = reserveDecodeMemory(
          static_cast<std::uint64_t>(claim->width * claim->height) * claim->bytesPerPixel +
              kDecoderBytes,
          claim->width, claim->height);
      if (!reserved) return fail(reserved.error().note);
      memory = std::move(*reserved);
    }
  }
  try {
    if (ext == ".bmp") return decodeBMP(data);
    Result<Image> image = decodeBySignature(data, detail);
    if (image && !imageSidesAccepted(image->width, image->height)) {
      return fail(std::string(imageDimensionsInvalid));
    }
    return image;
  } catch (const std::bad_alloc&) {
    // A picture within the side limits can still need more memory than the machine has.
    return fail("image too large to decode");
  }
}

}  // namespace vantrel
