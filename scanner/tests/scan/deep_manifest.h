#pragma once
// The manifests the deep scan's fixture cards come with (fixtures/images.d/formatted.sh and
// sweep_cases.sh): one line per expectation, tab-separated: what is expected, the size in bytes
// and the name.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vantrel::test {

struct ManifestLine {
  std::string expect;
  std::uint64_t size = 0;
  std::string name;
};

// The lines of `<image>.manifest`; none when there is no such file.
inline std::vector<ManifestLine> readManifest(const std::filesystem::path& image) {
  std::vector<ManifestLine> lines;
  std::ifstream in(image.string() + ".manifest");
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    ManifestLine e;
    std::string size;
    std::getline(fields, e.expect, '\t');
    std::getline(fields, size, '\t');
    std::getline(fields, e.name);
    e.size = std::stoull(size);
    lines.push_back(e);
  }
  return lines;
}

}  // namespace vantrel::test
