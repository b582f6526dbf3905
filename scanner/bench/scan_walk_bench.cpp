// Structure walking without the disk's cost: NTFS records decoded per second (the record
// decoder alone, and whole MFT walks), FAT32 and exFAT directory entries walked per second,
// each the plain way and with read-ahead windows over an in-memory disk (what remains is the
// cost of every read call and its copy).
#include <benchmark/benchmark.h>

#include <string>

#include "fs/exfat_volume.h"
#include "fs/fat32_volume.h"
#include "fs/fat_crafted_images.h"
#include "fs/ntfs_test_support.h"
#include "fs/ntfs_volume.h"
#include "scan/scan_state_report.h"

namespace vantrel {
namespace {

constexpr int kRecords = 20000;
constexpr int kEntries = 60000;

// Widening the name to UTF-16 one char at a time is correct only because it is plain ASCII. The
// index goes into both the name and the run, so no two records are alike.
Bytes deletedRecord(int i) {
  const std::string name = "note" + std::to_string(i) + ".txt";
  return test::RecordBuilder()
      .fileName(std::u16string(name.begin(), name.end()), 1, 3000)
      .nonResidentData(test::encodeRuns({{1, 4000 + i}}), 3000)
      .build();
}

void ntfsRecordDecoding(benchmark::State& state) {
  std::vector<Bytes> records;
  for (int i = 0; i < 1024; ++i) records.push_back(deletedRecord(i));
  std::size_t decoded = 0;
  for (auto _ : state) {
    for (const Bytes& r : records) {
      // Each pass needs a fresh copy because the fixup rewrites the record in place, and a second
      // fixup of the same bytes would no longer find the check values at the sector ends. The copy
      // is inside the timed loop, so its cost counts in the result.
      Bytes record = r;
      ntfsFixup(record, 512);
      auto info = ntfsRecordInfo(record);
      benchmark::DoNotOptimize(info);
      ++decoded;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(decoded));
}
BENCHMARK(ntfsRecordDecoding)->Unit(benchmark::kMicrosecond);

// A whole MFT of deleted .txt records (relevant to nobody, so only the walk is timed).
void ntfsMftWalk(benchmark::State& state) {
  test::CraftedVolume v;
  v.mftLCN = 16;
  for (int i = 0; i < kRecords; ++i) v.records.push_back(deletedRecord(i));
  MemoryDevice disk(v.image());
  auto fs = newNTFS(disk, v.base, v.boot());
  // The benchmark argument switches read-ahead alone; the worker count is 0 in both runs, so a
  // difference between them comes from the windows.
  const ScanTuning tuning{.readAhead = state.range(0) != 0, .verdictWorkers = 0};
  StandaloneScanState live;
  for (auto _ : state) benchmark::DoNotOptimize(fs->scanDeleted(live.report, tuning));
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.SetLabel(tuning.readAhead ? "read-ahead" : "plain");
}
BENCHMARK(ntfsMftWalk)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One root directory of deleted long-named .txt entries.
void fat32DirectoryWalk(benchmark::State& state) {
  using namespace test::fat;
  // Names are 18 to 22 characters long and a long-name slot holds 13, so a file takes two slots
  // and a short entry. 60000 files make 180000 entries, which at 16 to a cluster need 11250
  // clusters.
  const std::uint32_t clusters = (kEntries * 3 + 15) / 16;
  CraftedVolume v = fat32Volume(clusters + 8);
  std::vector<Entry> entries;
  for (int i = 0; i < kEntries; ++i) {
    const std::string name = "holiday note " + std::to_string(i) + ".txt";
    append(entries, lfnSlots(std::u16string(name.begin(), name.end()), true));
    entries.push_back(shortEntry("HOLIDA~1TXT", 0x20, 5, 100, true));
  }
  std::vector<std::uint32_t> chain;
  for (std::uint32_t c = 2; c < 2 + clusters && chain.size() < 4096; ++c) chain.push_back(c);
  // The chain stops at 4096 clusters, so 65536 of the 180000 entries are kept: 21845 whole files
  // and one leftover name slot.
  entries.resize(std::min(entries.size(), chain.size() * 16));
  v.writeDir(chain, entries, 0x0FFFFFFF);
  MemoryDevice disk = v.device();
  auto fs = newFat32FS(disk, v.volume("FAT32"));
  const ScanTuning tuning{.readAhead = state.range(0) != 0, .verdictWorkers = 0};
  StandaloneScanState live;
  for (auto _ : state) benchmark::DoNotOptimize(fs->scanDeleted(live.report, tuning));
  // Items are raw directory entries, name slots included, so the rate is about three times the
  // number of files per second.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(entries.size()));
  state.SetLabel(tuning.readAhead ? "read-ahead" : "plain");
}
BENCHMARK(fat32DirectoryWalk)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void exfatDirectoryWalk(benchmark::State& state) {
  using namespace test::fat;
  std::vector<Entry> entries;
  // A set is a file entry, a stream entry and two name entries of up to 15 characters, four in
  // all. The loop ends before a set would overrun 4096 clusters of 16 entries, so 16384 whole sets
  // fill them exactly.
  for (int i = 0; entries.size() + 4 <= 4096 * 16; ++i) {
    const std::string name = "holiday note " + std::to_string(i) + ".txt";
    append(entries,
           exfatSet({.name = std::u16string(name.begin(), name.end()), .first = 5, .length = 100}));
  }
  const std::uint32_t clusters = static_cast<std::uint32_t>((entries.size() + 15) / 16);
  CraftedVolume v = exfatVolume(clusters + 8);
  std::vector<std::uint32_t> chain;
  for (std::uint32_t c = 2; c < 2 + clusters; ++c) chain.push_back(c);
  v.writeDir(chain, entries, 0xFFFFFFFF);
  MemoryDevice disk = v.device();
  auto fs = newExfatFS(disk, v.volume("exFAT"));
  const ScanTuning tuning{.readAhead = state.range(0) != 0, .verdictWorkers = 0};
  StandaloneScanState live;
  for (auto _ : state) benchmark::DoNotOptimize(fs->scanDeleted(live.report, tuning));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(entries.size()));
  state.SetLabel(tuning.readAhead ? "read-ahead" : "plain");
}
BENCHMARK(exfatDirectoryWalk)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantrel

BENCHMARK_MAIN();
