/*
 * Checks where the scanner's configuration file is looked for, and that a missing, malformed or
 * unreadable one leaves the built-in session address in force, using a real file written beside
 * the running test program.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "beside_executable.h"
#include "common/app.h"
#include "scan/config.h"

namespace vantrel {
namespace {

TEST(Config, DefaultEndpointIsAnHttpsCreateUrl) {
  EXPECT_TRUE(defaultCreateURL.starts_with("https://"));
  EXPECT_TRUE(defaultCreateURL.ends_with("/api/create.php"));
}

TEST(Config, LooksBesideTheRunningExecutable) {
  const auto exe = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(configFilePath(), exe.parent_path() / "scanner-config.json");
}

TEST(Config, LoadConfigReadsTheFileBesideTheExecutable) {
  test::ConfigFileBesideExecutable file;
  loadConfig();
  EXPECT_EQ(config.CreateURL, defaultCreateURL) << "no file: the default";

  file.write(R"({"CREATE_URL":"http://127.0.0.1:9/api/create.php"})");
  loadConfig();
  EXPECT_EQ(config.CreateURL, "http://127.0.0.1:9/api/create.php");

  // The step before left a custom address in the global config, so this passes only if loadConfig
  // goes back to the default instead of keeping what the last load set. The invalid JSON step
  // below starts from the default again.
  file.write(R"({"create_url":5})");
  loadConfig();
  EXPECT_EQ(config.CreateURL, defaultCreateURL) << "a non-string keeps the default";

  file.write(R"({"create_url":"http://x/api/create.php"} not json)");
  loadConfig();
  EXPECT_EQ(config.CreateURL, defaultCreateURL) << "invalid JSON changes nothing";
}

TEST(Config, UnreadableFileKeepsTheDefault) {
  const auto dir = std::filesystem::temp_directory_path() / "vantrel-config-test-dir";
  std::filesystem::create_directories(dir);
  EXPECT_EQ(readConfigFile(dir).CreateURL, defaultCreateURL) << "a folder, not a file";
  EXPECT_EQ(readConfigFile(dir / "absent.json").CreateURL, defaultCreateURL);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vantrel
