#pragma once
// Tests that report into a scan state and store thumbnails get a fresh state of their own and
// an empty temporary run folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/app.h"
#include "scan/scan_state_report.h"

namespace vantrel::test {

class FreshScanState : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() /
           ("vantrel-validate-" + std::to_string(::getpid()) + "-" + info->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "run");
    setRunDir(dir_ / "run");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void setPreviewable(std::int64_t count) {
    scan_.report.update([&](ScanState& s) { s.Previewable = count; });
  }
  ScanState snapshot() const { return scan_.report.snapshot(); }
  ScanStateReport& report() { return scan_.report; }
  std::filesystem::path dir_;
  StandaloneScanState scan_;
};

}  // namespace vantrel::test
