/*
 * Turns the optional settings file into the global configuration. loadConfig gets the path from
 * configFilePath and hands it to readConfigFile, whose result replaces the global value. No
 * failure is reported on the way.
 */
#include "scan/config.h"

#include <cstdio>
#include <memory>
#include <optional>

#include "common/app.h"
#include "scan/executable_path.h"
#include "scan/lenient_json.h"

namespace vantrel {

Config config;

namespace {

// The file's bytes, or nothing when it cannot be read (absent, no access, a folder).
std::optional<std::string> readWholeFile(const std::filesystem::path& file) {
#ifdef _WIN32
  std::FILE* opened = _wfopen(file.c_str(), L"rb");  // the path may hold any character
#else
  std::FILE* opened = std::fopen(file.c_str(), "rb");
#endif
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(opened, &std::fclose);
  if (!in) return std::nullopt;
  std::string text;
  char chunk[4096];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, in.get())) > 0) text.append(chunk, n);
  // fread returns 0 both at the end and on an error, so a partly read file is dropped here instead
  // of being parsed.
  if (std::ferror(in.get())) return std::nullopt;
  return text;
}

}  // namespace

std::filesystem::path configFilePath() {
  const auto exe = executablePath();
  if (!exe) return std::filesystem::path(configFileName);
  return exe->parent_path() / configFileName;
}

Config readConfigFile(const std::filesystem::path& file) {
  // Set first, so an unreadable file, invalid JSON or a create_url that is not a string leaves
  // this value.
  Config result{std::string(defaultCreateURL)};
  const auto text = readWholeFile(file);
  if (!text) return result;
  assignMember(readTopLevelMembers(*text, JsonInput::wholeDocument), "create_url",
               result.CreateURL);
  return result;
}

void loadConfig() {
  config = readConfigFile(configFilePath());
}

}  // namespace vantrel
