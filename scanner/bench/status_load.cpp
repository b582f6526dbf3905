// The local service on a free loopback port while a real scan runs in the same process, for a
// load test of /api/status (scripts/bench.sh drives it with wrk). The state carries 5000
// items from the start, so every reply is as large as it ever gets while the scanner takes
// the state's lock for its counters and progress.
//
// usage: vantrel-status-load IMAGE   (prints "port N", then "scan S seconds" when done)
#include <chrono>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "scan/scan_steps.h"
#include "service/global_scan_report.h"
#include "service/http_service.h"
#include "service/ui_template.h"

int main(int argc, char** argv) {
  using namespace vantrel;
  if (argc != 2) {
    std::cerr << "usage: vantrel-status-load IMAGE\n";
    return 2;
  }
  Drive drive;
  drive.DeviceID = argv[1];
  drive.Model = std::filesystem::path(argv[1]).filename().string();
  drive.Size = std::filesystem::file_size(argv[1]);
  {
    std::unique_lock lock(stateMu);
    state = initialScanState(drive.Model);
    state.Items.emplace();
    for (int i = 0; i < 5000; ++i) {
      state.Items->push_back(
          {.Name = "IMG_" + std::to_string(i) + " 假期照片.JPG",
           .Size = 1500000u + static_cast<std::uint64_t>(i),
           .Kind = "图片",
           .Preview = i < 60 ? "/preview/thumb-" + std::to_string(i) + ".jpg" : "",
           .Status = "高概率可恢复",
           .Note = "图片可完整解码；仅展示低清缩略图，原文件未暴露"});
    }
  }
  ServiceOptions options;
  options.port = 0;
  options.hooks.listDrives = [] { return Result<std::vector<Drive>>(std::vector<Drive>{}); };
  initUiTemplate();
  HttpService service(std::move(options));
  const Result<int> port = service.bind();
  if (!port) {
    std::cerr << port.error().text() << '\n';
    return 1;
  }
  std::thread server([&] { (void)service.serve(); });
  std::cout << "port " << *port << std::endl;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // wrk connects meanwhile
  const auto began = std::chrono::steady_clock::now();
  scanAndPublish(drive, globalScanReport());
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
  std::cout << "scan " << took.count() << " seconds" << std::endl;
  service.stop();
  server.join();
  return 0;
}
