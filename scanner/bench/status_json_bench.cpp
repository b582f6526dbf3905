// Encoding the scan state as the status route sends it, with the full 5000 items: afresh,
// and through the cache that reuses an unchanged list.
#include <benchmark/benchmark.h>

#include <string>

#include "scan/scan_state.h"
#include "service/status_cache.h"

namespace vantrel {
namespace {

ScanState stateWith5000Items() {
  ScanState scan;
  scan.Running = true;
  scan.Phase = "正在扫描 NTFS MFT：12000 / 22000";
  scan.Items.emplace();
  for (int i = 0; i < 5000; ++i) {
    scan.Items->push_back(
        {.Name = "IMG_" + std::to_string(i) + " 假期照片.JPG",
         .Size = 1500000u + static_cast<std::uint64_t>(i),
         .Kind = "图片",
         .Preview = i < 60 ? "/preview/thumb-1765770000" + std::to_string(i) + ".jpg" : "",
         .Status = "高概率可恢复",
         .Note = "图片可完整解码；仅展示低清缩略图，原文件未暴露"});
  }
  return scan;
}

// Arg 1: through the cache, as the status route answers repeated polls.
void statusJsonWith5000Items(benchmark::State& state) {
  const ScanState scan = stateWith5000Items();
  StatusCache cache;
  const bool cached = state.range(0) != 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string json = cached ? cache.json(scan) : scanStateJson(scan);
    bytes = json.size();
    benchmark::DoNotOptimize(json.data());
  }
  state.SetItemsProcessed(state.iterations() * 5000);
  state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(statusJsonWith5000Items)
    ->ArgName("cached")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vantrel

BENCHMARK_MAIN();
