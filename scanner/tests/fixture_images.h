#pragma once
// Where the tests find the images made by fixtures/make_images.sh.
#include <cstdlib>
#include <filesystem>

namespace vantrel::test {

inline std::filesystem::path fixtureDir() {
  const char* dir = std::getenv("VANTREL_FIXTURES");
  return dir ? std::filesystem::path(dir) : std::filesystem::path(VANTREL_BUILD_DIR) / "fixtures";
}

}  // namespace vantrel::test
