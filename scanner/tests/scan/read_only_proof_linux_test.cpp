// The proof that a scan never writes to the disk it scans: real images attached as loop
// devices that could be written (read-write, unlike the other loop-device tests), each
// scanned by the headless scanner under strace. Every open of the device must be read-only,
// no write of any kind may reach it, only size queries may be asked of it, and its bytes
// must be the same afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "fixture_images.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

struct Shell {
  int status = -1;
  std::string out;
};

Shell run(const std::string& command) {
  Shell result;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    std::array<char, 4096> buf{};
    while (std::fgets(buf.data(), buf.size(), pipe)) result.out += buf.data();
    result.status = ::pclose(pipe);
  }
  while (!result.out.empty() && result.out.back() == '\n') result.out.pop_back();
  return result;
}

std::string sha256(const fs::path& file) {
  return run("sha256sum '" + file.string() + "' | cut -d' ' -f1").out;
}

// A read-write loop device over a copy of an image, detached and removed at the end.
class WritableLoop {
 public:
  explicit WritableLoop(const fs::path& image) {
    copy_ = fs::temp_directory_path() /
            ("vantrel-ro-proof-" + std::to_string(::getpid()) + "-" + image.filename().string());
    fs::copy_file(image, copy_, fs::copy_options::overwrite_existing);
    path_ = run("losetup -f --show '" + copy_.string() + "'").out;
  }
  ~WritableLoop() {
    if (!path_.empty()) run("losetup -d '" + path_ + "'");
    std::error_code ec;
    fs::remove(copy_, ec);
  }
  WritableLoop(const WritableLoop&) = delete;
  WritableLoop& operator=(const WritableLoop&) = delete;
  const std::string& path() const { return path_; }
  const fs::path& image() const { return copy_; }

 private:
  fs::path copy_;
  std::string path_;
};

struct TraceFindings {
  int readOnlyOpens = 0;
  std::vector<std::string> violations;
  std::vector<std::string> ioctls;
};

// Reads an strace -y log: every call naming the device, as a path or as "fd</dev/loopN>".
TraceFindings examineTrace(const fs::path& log, const std::string& device) {
  TraceFindings found;
  const std::regex open("openat\\([^,]+, \"" + device + "\", ([A-Z_|]+)");
  const std::regex write("\\b(write|pwrite64|pwritev2?)\\([0-9]+<" + device + ">");
  const std::regex ioctl("\\bioctl\\([0-9]+<" + device + ">, ([A-Z0-9_]+|0x[0-9a-f]+)");
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, open)) {
      const std::string flags = m[1];
      if (flags.find("O_WRONLY") != std::string::npos ||
          flags.find("O_RDWR") != std::string::npos ||
          flags.find("O_RDONLY") == std::string::npos) {
        found.violations.push_back(line);
      } else {
        ++found.readOnlyOpens;
      }
    } else if (std::regex_search(line, m, write)) {
      found.violations.push_back(line);
    } else if (std::regex_search(line, m, ioctl)) {
      found.ioctls.push_back(m[1]);
    }
  }
  return found;
}

// Questions about the device's size and sectors; anything else (discard, zero-out, flush,
// partition changes, SCSI pass-through) is not a scanner's business.
bool sizeQuery(const std::string& request) {
  for (const char* allowed : {"BLKGETSIZE64", "BLKGETSIZE", "BLKSSZGET", "BLKPBSZGET", "BLKBSZGET",
                              "BLKIOMIN", "BLKIOOPT", "BLKROGET", "HDIO_GETGEO"}) {
    if (request == allowed) return true;
  }
  return false;
}

TEST(ReadOnlyProof, ScansOfWritableLoopDevicesOpenThemReadOnlyAndChangeNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "attaching loop devices needs root";
  ASSERT_EQ(run("command -v strace").status, 0) << "strace is missing (scripts/install-deps.sh)";
  const fs::path scanner = fs::path(VANTREL_BUILD_DIR) / "scanner" / "vantrel-scan";
  ASSERT_TRUE(fs::exists(scanner));

  // The deep scan reads the whole card: the formatted ones, swept.
  struct Scan {
    const char* name;
    const char* option;
  };
  for (const auto& [name, option] :
       {Scan{"fat32/fat32-mbr.img", ""}, Scan{"exfat/exfat-gpt.img", ""},
        Scan{"ntfs/ntfs-gpt.img", ""}, Scan{"formatted/formatted-fat32.img", " --deep"},
        Scan{"formatted/formatted-exfat.img", " --deep"},
        Scan{"formatted/formatted-ntfs.img", " --deep"}, Scan{"formatted/zeroed-fat32.img", " --deep"}}) {
    SCOPED_TRACE(std::string(name) + option);
    const fs::path image = test::fixtureDir() / name;
    ASSERT_TRUE(fs::exists(image));
    WritableLoop loop(image);
    ASSERT_FALSE(loop.path().empty()) << "losetup failed";
    const std::string before = sha256(loop.image());

    const fs::path log = loop.image().string() + ".strace";
    // LeakSanitizer cannot run under ptrace; the sanitizer build would fail the scan for it.
    const Shell scan = run("ASAN_OPTIONS=detect_leaks=0 strace -f -y -qq -o '" + log.string() +
                           "' -e trace=openat,write,pwrite64,pwritev,pwritev2,ioctl '" +
                           scanner.string() + "' '" + loop.path() + "' --json" + option);
    EXPECT_EQ(scan.status, 0) << scan.out;
    EXPECT_NE(scan.out.find("\"items\":["), std::string::npos) << scan.out;

    const TraceFindings found = examineTrace(log, loop.path());
    EXPECT_GE(found.readOnlyOpens, 1) << "the device was never opened";
    EXPECT_TRUE(found.violations.empty()) << found.violations.front();
    for (const std::string& request : found.ioctls) EXPECT_TRUE(sizeQuery(request)) << request;
    std::error_code ec;
    fs::remove(log, ec);

    run("sync");
    EXPECT_EQ(sha256(loop.image()), before);
  }
}

}  // namespace
}  // namespace vantrel
