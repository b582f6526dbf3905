#pragma once
// scanner-config.json lives beside the running executable, so every test process of this
// binary shares one such file. Tests that write it hold an exclusive lock for their whole run
// (ctest starts test cases as separate processes, possibly at the same time).
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "scan/config.h"

namespace vantrel::test {

class ConfigFileBesideExecutable {
 public:
  ConfigFileBesideExecutable() : path_(configFilePath()) {
    const auto lockPath = path_.parent_path() / "scanner-config.json.lock";
    fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    std::filesystem::remove(path_);
  }
  ~ConfigFileBesideExecutable() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
    if (fd_ >= 0) ::close(fd_);  // releases the lock
  }
  ConfigFileBesideExecutable(const ConfigFileBesideExecutable&) = delete;
  ConfigFileBesideExecutable& operator=(const ConfigFileBesideExecutable&) = delete;

  void write(const std::string& text) const {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << text;
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace vantrel::test
