#pragma once
// The headless scanner `vantrel-scan TARGET [--json] [--thumbs DIR]`: the scan job without the
// remote session and report, on a device path or an image file. It opens the target read-only
// and never talks to the network.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/error.h"
#include "disk/drive.h"
#include "scan/scan_state.h"

namespace vantrel {

struct ScanCliOptions {
  // --help / -h or --version: print that on stdout and scan nothing.
  enum class Request { scan, help, version } request = Request::scan;
  std::string target;
  bool json = false;
  bool deep = false;  // sweep the whole volume after the normal scan
  std::optional<std::filesystem::path> thumbsDir;
  bool plain = false;                            // the plain walk instead of the fast one
  bool stats = false;                            // the disk reads on stderr at the end
  std::optional<std::filesystem::path> readLog;  // every disk read's offset and length
};

inline constexpr int cliExitCompleted = 0;
inline constexpr int cliExitFailed = 1;
inline constexpr int cliExitUsage = 2;

inline constexpr std::string_view scanCliUsage =
    "usage: vantrel-scan TARGET [--deep] [--json] [--thumbs DIR] [--plain] [--stats]\n"
    "                    [--read-log FILE]\n"
    "       vantrel-scan --help | --version\n"
    "  TARGET        a disk device or an image file, opened read-only\n"
    "  --deep        also sweep the whole volume for files a format or a lost folder left\n"
    "  --json        print the final scan state as the local service's /api/status gives it\n"
    "  --thumbs DIR  keep the thumbnails in DIR (otherwise they are removed at exit)\n"
    "  --plain       one read per structure and no worker threads (same results, slower)\n"
    "  --stats       print the number of disk reads and the bytes read on stderr\n"
    "  --read-log FILE  write the offset and length of every disk read to FILE\n"
    "  -h, --help    print this text\n"
    "  --version     print the version\n";

// The options, or the reason the command line is not usable. --help, -h and --version stop
// the reading where they stand; what follows them is not looked at.
Result<ScanCliOptions> parseScanCliArgs(const std::vector<std::string>& args);

// The Drive the target stands for: the listed disk with that device path when there is one,
// else a record named after the file, with its size (0 when it cannot be told).
Drive driveForTarget(const std::string& target);

// The byte size of a file or block device, read without writing anything.
Result<std::uint64_t> targetSize(const std::string& target);

// A readable table of the items and the counts.
void printScanTable(std::ostream& out, const ScanState& scan);

// Display width of UTF-8 text in a terminal (East Asian wide characters count two columns).
std::size_t displayWidth(std::string_view text);

// Runs the whole command; gives the exit status.
int runScanCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               bool progressOnErr);

}  // namespace vantrel
