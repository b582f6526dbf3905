#pragma once
// A file-backed loop device for tests that need a real block device: a sparse image of the
// given size in a temporary folder, attached read-only with losetup and detached again.
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace vantrel::test {

class LoopDevice {
 public:
  explicit LoopDevice(std::uint64_t size) {
    image_ =
        std::filesystem::temp_directory_path() /
        ("vantrel-loop-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++) + ".img");
    { std::ofstream(image_, std::ios::binary | std::ios::trunc); }
    std::filesystem::resize_file(image_, size);
    path_ = run("losetup -r -f --show '" + image_.string() + "'");
  }
  ~LoopDevice() {
    if (!path_.empty()) run("losetup -d '" + path_ + "'");
    std::error_code ec;
    std::filesystem::remove(image_, ec);
  }
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;

  // "/dev/loopN", or empty when attaching failed.
  const std::string& path() const { return path_; }
  const std::filesystem::path& image() const { return image_; }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  static std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      std::array<char, 256> buf{};
      while (std::fgets(buf.data(), buf.size(), pipe)) out += buf.data();
      ::pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }

  std::filesystem::path image_;
  std::string path_;
};

}  // namespace vantrel::test
