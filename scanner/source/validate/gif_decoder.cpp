// GIF through giflib, the first frame only. The file is read record by record and reading
// stops once the first image is complete, so whatever follows it (more frames, the trailer)
// is neither needed nor examined; reading the whole file at once would fail a file cut after
// its first frame.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "validate/image_decoder.h"

namespace vantrel {
namespace {

struct MemoryInput {
  ByteView data;
  std::size_t position = 0;
};

int readBytes(GifFileType* gif, GifByteType* out, int length) {
  auto* in = static_cast<MemoryInput*>(gif->UserData);
  const std::size_t n =
      std::min<std::size_t>(static_cast<std::size_t>(length), in->data.size() - in->position);
  std::memcpy(out, in->data.data() + in->position, n);
  in->position += n;
  return static_cast<int>(n);
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int ignored = 0;
    DGifCloseFile(gif, &ignored);
  }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

std::unexpected<Error> gifFailure(int code) {
  const char* text = GifErrorString(code);
  return fail(std::string("gif: ") + (text ? text : "decode error"));
}

// Reads one extension; a graphic control extension sets the transparent colour index.
Status readExtension(GifFileType* gif, int& transparentIndex) {
  int code = 0;
  GifByteType* block = nullptr;
  if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return gifFailure(gif->Error);
  if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr) {
    GraphicsControlBlock control{};
    if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_ERROR) {
      return fail("gif: invalid graphic control extension");
    }
    transparentIndex = control.TransparentColor;
  }
  while (block != nullptr) {
    if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return gifFailure(gif->Error);
  }
  return {};
}

// Interlaced images store every 8th row from 0, every 8th from 4, every 4th from 2, then
// every 2nd from 1.
std::vector<int> storedRowOrder(int height, bool interlaced) {
  std::vector<int> order;
  order.reserve(static_cast<std::size_t>(height));
  if (!interlaced) {
    for (int y = 0; y < height; ++y) order.push_back(y);
    return order;
  }
  constexpr int kStart[] = {0, 4, 2, 1};
  constexpr int kStep[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    for (int y = kStart[pass]; y < height; y += kStep[pass]) order.push_back(y);
  }
  return order;
}

Result<Image> readFirstImage(GifFileType* gif, int transparentIndex) {
  if (DGifGetImageDesc(gif) == GIF_ERROR) return gifFailure(gif->Error);
  const GifImageDesc& frame = gif->Image;
  if (!imageSidesAccepted(frame.Width, frame.Height)) {
    return fail(std::string(imageDimensionsInvalid));
  }
  // Each image must lie inside the logical screen.
  if (frame.Left < 0 || frame.Top < 0 ||
      static_cast<long long>(frame.Left) + frame.Width > gif->SWidth ||
      static_cast<long long>(frame.Top) + frame.Height > gif->SHeight) {
    return fail("gif: frame bounds larger than image bounds");
  }
  const ColorMapObject* palette = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
  if (palette == nullptr) return fail("gif: no color table");

  // The palette indices are kept row by row as they arrive and turned into the raster only
  // once the whole frame has decoded: a header claiming 50000x50000 over a few bytes of data
  // fails after the rows it really holds, interlaced or not, not after a 10 GB allocation.
  std::vector<std::vector<GifPixelType>> indices(static_cast<std::size_t>(frame.Height));
  for (int y : storedRowOrder(frame.Height, frame.Interlace)) {
    std::vector<GifPixelType>& line = indices[static_cast<std::size_t>(y)];
    line.resize(static_cast<std::size_t>(frame.Width));
    // The last line also reads the rest of the image data up to its terminator.
    if (DGifGetLine(gif, line.data(), frame.Width) == GIF_ERROR) return gifFailure(gif->Error);
    for (GifPixelType index : line) {
      if (index >= palette->ColorCount) return fail("gif: invalid pixel value");
    }
  }

  Image image;
  image.width = frame.Width;
  image.height = frame.Height;
  image.rgba.resize(image.offset(0, image.height));
  for (int y = 0; y < image.height; ++y) {
    std::uint8_t* out = &image.rgba[image.offset(0, y)];
    for (GifPixelType index : indices[static_cast<std::size_t>(y)]) {
      if (index == transparentIndex) {
        out[0] = out[1] = out[2] = out[3] = 0;
      } else {
        const GifColorType& colour = palette->Colors[index];
        out[0] = colour.Red;
        out[1] = colour.Green;
        out[2] = colour.Blue;
        out[3] = 255;
      }
      out += 4;
    }
    indices[static_cast<std::size_t>(y)] = {};
  }
  return image;
}

}  // namespace

Result<Image> decodeGIF(ByteView data) {
  MemoryInput input{data, 0};
  int error = 0;
  GifHandle gif(DGifOpen(&input, readBytes, &error));
  if (!gif) return gifFailure(error);
  int transparentIndex = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) return gifFailure(gif->Error);
    switch (record) {
      case EXTENSION_RECORD_TYPE:
        if (Status read = readExtension(gif.get(), transparentIndex); !read) {
          return std::unexpected(read.error());
        }
        break;
      case IMAGE_DESC_RECORD_TYPE:
        return readFirstImage(gif.get(), transparentIndex);
      case TERMINATE_RECORD_TYPE:
        return fail("gif: no image");
      default:
        return fail("gif: unknown block type");
    }
  }
}

}  // namespace vantrel
