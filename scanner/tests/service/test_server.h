#pragma once
// The real HTTP service on a free loopback port, with the hooks a test chooses, served on a
// thread of its own for the life of the object. The scan state starts as the zero state.
#include <gtest/gtest.h>

#include <thread>

#include "service/global_scan_report.h"
#include "service/http_service.h"
#include "service/ui_template.h"

namespace vantrel::test {

class TestServer {
 public:
  explicit TestServer(ServiceHooks hooks) {
    {
      std::unique_lock lock(stateMu);
      state = ScanState{};
    }
    ServiceOptions options;
    options.port = 0;
    options.hooks = std::move(hooks);
    initUiTemplate();
    service_ = std::make_unique<HttpService>(std::move(options));
    const auto bound = service_->bind();
    EXPECT_TRUE(bound.has_value());
    port_ = bound.value_or(-1);
    thread_ = std::thread([this] { served_ = service_->serve(); });
  }
  ~TestServer() {
    service_->stop();
    thread_.join();
  }

  int port() const { return port_; }

 private:
  std::unique_ptr<HttpService> service_;
  int port_ = -1;
  Status served_;
  std::thread thread_;
};

}  // namespace vantrel::test
