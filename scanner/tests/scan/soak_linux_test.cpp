// Many scans in one server process: after a warm-up, 200 more scans of a small real image
// through the HTTP service and the real scan job leave the process with the same open file
// descriptors and threads and no lasting growth of its resident memory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/app.h"
#include "fixture_images.h"
#include "raw_http.h"
#include "scan/config.h"
#include "scan/scan_job.h"
#include "service/global_scan_report.h"
#include "service/http_service.h"
#include "service/ui_template.h"
#include "validate/preview_route.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct ProcessFigures {
  long fds = 0;
  long threads = 0;
  long rssKiB = 0;
};

ProcessFigures processFigures() {
  ProcessFigures f;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++f.fds;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Threads:")) f.threads = std::stol(line.substr(8));
    if (line.starts_with("VmRSS:")) f.rssKiB = std::stol(line.substr(6));
  }
  return f;
}

// Waits until the connection and scan threads of the last scan have gone.
ProcessFigures settledFigures(const ProcessFigures& target) {
  ProcessFigures now = processFigures();
  for (int i = 0; i < 100 && (now.fds > target.fds || now.threads > target.threads); ++i) {
    std::this_thread::sleep_for(20ms);
    now = processFigures();
  }
  return now;
}

bool runOneScan(int port) {
  const auto started = test::postForm(port, "/api/start", "index=1");
  if (!started || started->body.find("\"ok\":true") == std::string::npos) return false;
  for (int i = 0; i < 3000; ++i) {
    const auto status = test::get(port, "/api/status");
    if (!status) return false;
    if (status->body.find("\"running\":false") != std::string::npos) {
      return status->body.find("\"done\":true") != std::string::npos &&
             status->body.find("\"filesystem\":\"FAT32\"") != std::string::npos;
    }
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

TEST(Soak, TwoHundredScansInOneServerLeakNoDescriptorsThreadsOrMemory) {
  const fs::path image = test::fixtureDir() / "fat32" / "fat32-mbr.img";
  ASSERT_TRUE(fs::exists(image));
  const fs::path run = fs::temp_directory_path() / ("vantrel-soak-" + std::to_string(::getpid()));
  fs::create_directories(run);
  setRunDir(run);
  // No session service: the exchange fails at once on a closed loopback port.
  config.CreateURL = "http://127.0.0.1:9/api/create.php";
  {
    std::unique_lock lock(stateMu);
    state = ScanState{};
  }
  initUiTemplate();
  ServiceOptions options;
  options.port = 0;
  options.hooks.listDrives = [image] {
    return Result<std::vector<Drive>>(std::vector<Drive>{
        {1, "Soak card", fs::file_size(image), "USB", "Removable Media", image.string()}});
  };
  options.hooks.runScan = [](Drive drive) { scanDrive(std::move(drive), globalScanReport()); };
  options.hooks.preview = previewHandler;
  HttpService service(std::move(options));
  const int port = service.bind().value_or(0);
  ASSERT_GT(port, 0);
  std::thread server([&] { (void)service.serve(); });

  for (int i = 0; i < 20; ++i) ASSERT_TRUE(runOneScan(port)) << "warm-up scan " << i;
  const ProcessFigures before = settledFigures(processFigures());
  constexpr int kScans = 200;
  int completed = 0;
  for (int i = 0; i < kScans; ++i) completed += runOneScan(port);
  const ProcessFigures after = settledFigures(before);

  EXPECT_EQ(completed, kScans);
  EXPECT_LE(after.fds, before.fds);
  EXPECT_LE(after.threads, before.threads);
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer keeps freed memory in quarantine: resident size says nothing here.
  constexpr long kAllowedGrowthKiB = 512 * 1024;
#else
  constexpr long kAllowedGrowthKiB = 16 * 1024;
#endif
  EXPECT_LE(after.rssKiB - before.rssKiB, kAllowedGrowthKiB);
  std::printf("[ soak     ] %d scans: fds %ld -> %ld, threads %ld -> %ld, RSS %ld -> %ld KiB\n",
              kScans, before.fds, after.fds, before.threads, after.threads, before.rssKiB,
              after.rssKiB);

  service.stop();
  server.join();
  setRunDir({});
  fs::remove_all(run);
}

}  // namespace
}  // namespace vantrel
