#pragma once
// The optional configuration file "scanner-config.json" beside the executable. Only its
// member create_url (the session-creation endpoint) is used.
#include <filesystem>
#include <string>
#include <string_view>

namespace vantrel {

struct Config {
  std::string CreateURL;
};

// The process-wide configuration: written once by loadConfig before the HTTP server and the
// background tasks start, only read afterwards.
extern Config config;

inline constexpr std::string_view configFileName = "scanner-config.json";

// Sets `config` from the file beside the running executable; the default endpoint stays for
// everything the file does not validly set. Never fails.
void loadConfig();

// The configuration a given file gives (the default when it cannot be read or parsed).
Config readConfigFile(const std::filesystem::path& file);

// Where loadConfig looks: beside the running executable, or the bare file name (resolved
// against the working folder) when the executable's path is unknown.
std::filesystem::path configFilePath();

}  // namespace vantrel
