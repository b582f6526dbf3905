#pragma once
// Reading the small text files of sysfs and procfs.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vantrel {

// The whole file with white space trimmed from both ends, or nullopt when it cannot be read.
std::optional<std::string> readSmallFile(const std::filesystem::path& file);

// The file as one decimal number, or nullopt.
std::optional<std::uint64_t> readNumber(const std::filesystem::path& file);

bool pathExists(const std::filesystem::path& p);

}  // namespace vantrel
