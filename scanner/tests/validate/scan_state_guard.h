#pragma once
// Tests that touch the process-wide scan state and runDir start from a fresh state and an
// empty temporary run folder of their own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>

#include "common/app.h"
#include "service/scan_state.h"

namespace vantrel::test {

class FreshScanState : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::unique_lock lock(stateMu);
      state = ScanState{};
    }
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() /
           ("vantrel-validate-" + std::to_string(::getpid()) + "-" + info->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "run");
    setRunDir(dir_ / "run");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void setPreviewable(std::int64_t count) {
    std::unique_lock lock(stateMu);
    state.Previewable = count;
  }
  ScanState snapshot() {
    std::shared_lock lock(stateMu);
    return state;
  }
  std::filesystem::path dir_;
};

}  // namespace vantrel::test
