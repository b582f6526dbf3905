#pragma once
// The manifests written beside the FAT32 and exFAT fixture images: one line per file written,
// tab-separated: state, size, the name the scanner reports, the path written. States: "live",
// "deleted", "fragmented" (deleted, clusters not consecutive), "unlisted" (deleted inside a
// deleted directory, which the walk never enters).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "disk/device.h"
#include "validate/candidate.h"

namespace vantrel::test {

struct ManifestEntry {
  std::string state;
  std::uint64_t size = 0;
  std::string name;
  std::string path;
};

inline std::vector<ManifestEntry> readManifest(const std::filesystem::path& file) {
  std::vector<ManifestEntry> entries;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    ManifestEntry e;
    std::string size;
    std::getline(fields, e.state, '\t');
    std::getline(fields, size, '\t');
    std::getline(fields, e.name, '\t');
    std::getline(fields, e.path, '\t');
    e.size = std::stoull(size);
    entries.push_back(e);
  }
  return entries;
}

// (name, size) of what a scan must report, in walk order: deleted files of relevant kinds
// with data, and nothing else.
inline std::vector<std::pair<std::string, std::uint64_t>> expectedItems(
    const std::vector<ManifestEntry>& manifest) {
  std::vector<std::pair<std::string, std::uint64_t>> expected;
  for (const ManifestEntry& e : manifest) {
    const bool deleted = e.state == "deleted" || e.state == "fragmented";
    if (deleted && e.size > 0 && relevantName(e.name).ok) expected.emplace_back(e.name, e.size);
  }
  return expected;
}

inline Bytes readWholeFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Prints what one real-image scan cost, for the closing figures of a test run.
inline void printScanCost(const char* image, std::chrono::steady_clock::duration elapsed,
                          const Device& disk, std::uint64_t locateReads) {
  std::printf("[measure] %s: locate+scan %.2f ms, %llu device reads (%llu locating), %llu bytes\n",
              image, std::chrono::duration<double, std::milli>(elapsed).count(),
              static_cast<unsigned long long>(disk.readCount()),
              static_cast<unsigned long long>(locateReads),
              static_cast<unsigned long long>(disk.bytesRead()));
}

}  // namespace vantrel::test
