// The decode floor of the picture benchmark: the same decoders over the same files, held in
// memory beforehand, each decoded once, on every core at once, with no scan around them.
// usage: picture-decode-floor FILE...   prints: files, seconds, failures
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "validate/structure_checks.h"

int main(int argc, char** argv) {
  std::vector<std::string> names(argv + 1, argv + argc);
  std::vector<vantrel::Bytes> files;
  for (const std::string& name : names) {
    std::ifstream in(name, std::ios::binary);
    files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::atomic<std::size_t> next{0};
  std::atomic<int> failures{0};
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < cores; ++t) {
    threads.emplace_back([&] {
      for (std::size_t i = next++; i < files.size(); i = next++) {
        const std::string& name = names[i];
        const std::string ext = name.substr(name.rfind('.'));
        std::string lower;
        for (char c : ext) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (vantrel::validateRecoveredData(lower, files[i]).thumbnail.empty()) ++failures;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("files %zu\nseconds %.3f\nfailures %d\ncores %u\n", files.size(), seconds,
              failures.load(), cores);
  return 0;
}
