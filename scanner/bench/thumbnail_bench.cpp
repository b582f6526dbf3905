// Thumbnail throughput for a 12-megapixel camera JPEG, and the embedded-preview search over a
// RAW-sized file.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "validate/embedded_preview.h"
#include "validate/image_decoder.h"
#include "validate/thumbnail.h"

namespace vantrel {
namespace {

Bytes photo(int width, int height, int quality) {
  Image image;
  image.width = width;
  image.height = height;
  image.rgba.resize(image.offset(0, height));
  std::mt19937 noise(7);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &image.rgba[image.offset(x, y)];
      const int grain = static_cast<int>(noise() % 24);
      p[0] = static_cast<std::uint8_t>((x * 255 / width + grain) & 0xFF);
      p[1] = static_cast<std::uint8_t>((y * 255 / height + grain) & 0xFF);
      p[2] = static_cast<std::uint8_t>(((x + y) / 16 % 2) * 180 + grain);
      p[3] = 255;
    }
  }
  return *encodeJPEG(image, quality);
}

// Arg 1: decoded only as far as the thumbnail needs (what a scan does); arg 0: in full.
void thumbnailOf12MegapixelJpeg(benchmark::State& state) {
  const Bytes jpeg = photo(4000, 3000, 90);
  const ImageDetail detail = state.range(0) != 0 ? ImageDetail::thumbnail : ImageDetail::full;
  for (auto _ : state) {
    Result<Image> image = decodeCommonImage(".jpg", jpeg, detail);
    Result<Bytes> thumbnail = makeSmallThumbnail(*image);
    benchmark::DoNotOptimize(thumbnail);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["jpeg_bytes"] = static_cast<double>(jpeg.size());
}
BENCHMARK(thumbnailOf12MegapixelJpeg)
    ->ArgName("reduced")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// 25 MB: a TIFF header, a 160x120 and a 1620x1080 preview JPEG, then pseudo-random sensor
// data, in which start and end markers turn up by chance as they do in real RAW files.
Bytes rawLike25MB() {
  Bytes raw = {'I', 'I', '*', 0, 8, 0, 0, 0};
  raw.resize(4096, 0);
  for (const Bytes& jpeg : {photo(160, 120, 85), photo(1620, 1080, 85)}) {
    raw.insert(raw.end(), jpeg.begin(), jpeg.end());
    raw.resize(raw.size() + 512, 0);
  }
  std::mt19937 sensor(11);
  while (raw.size() < 25'000'000) raw.push_back(static_cast<std::uint8_t>(sensor()));
  return raw;
}

void embeddedPreviewIn25MBRaw(benchmark::State& state) {
  const Bytes raw = rawLike25MB();
  for (auto _ : state) {
    std::optional<Bytes> thumbnail = embeddedJPEGThumbnail(raw);
    if (!thumbnail) state.SkipWithError("no preview found");
    benchmark::DoNotOptimize(thumbnail);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(raw.size()));
}
BENCHMARK(embeddedPreviewIn25MBRaw)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vantrel

BENCHMARK_MAIN();
