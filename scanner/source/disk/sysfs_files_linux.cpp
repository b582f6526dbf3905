/*
 * Loads small kernel text files as trimmed strings, on which the strict decimal parse builds.
 */
#include <charconv>
#include <fstream>

#include "common/text.h"
#include "disk/sysfs_files.h"

namespace vantrel {

std::optional<std::string> readSmallFile(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  // Read to the end of the stream, as procfs files commonly report size 0.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return std::string(trimSpace(text));
}

std::optional<std::uint64_t> readNumber(const std::filesystem::path& file) {
  const auto text = readSmallFile(file);
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  // The end check refuses partial numbers: "512 kB" stops after 512.
  if (ec != std::errc{} || end != text->data() + text->size()) return std::nullopt;
  return value;
}

bool pathExists(const std::filesystem::path& p) {
  std::error_code ec;
  // With ec passed, a failed lookup gives false instead of throwing.
  return std::filesystem::exists(p, ec);
}

}  // namespace vantrel
