// The service under load and under requests no page would send: polls by the hundred while a
// scan runs, malformed and oversized requests, and preview paths that try to leave the
// thumbnail folder. Every answer is a 4xx (or the thumbnail itself), and nothing changes.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "common/app.h"
#include "raw_http.h"
#include "service/global_scan_report.h"
#include "test_server.h"
#include "validate/preview_route.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// A scan that keeps running until the test lets it end.
struct HeldScan {
  // Declared before released, which is initialised from this promise's future; swapping the two
  // members would read an unconstructed promise. set_value may be called once only, since a second
  // call throws.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Counted on the scan's thread and read on the test's, hence atomic.
  std::atomic<int> started = 0;
};

// The hooks share ownership of the HeldScan, so a scan that is still waiting keeps it alive after
// the test body has dropped its own pointer. The real previewHandler is plugged in, so the preview
// cases below exercise the path checks themselves and not a stub.
ServiceHooks heldScanHooks(const std::shared_ptr<HeldScan>& held) {
  ServiceHooks hooks;
  hooks.listDrives = [] {
    return Result<std::vector<Drive>>(
        std::vector<Drive>{{1, "Stick", 1, "USB", "Removable Media", "/dev/sdb"}});
  };
  hooks.runScan = [held](Drive) {
    ++held->started;
    held->released.wait();
    // stateMu is taken only after the wait. Holding it while the scan is held would block whoever
    // needs the state, the status polls included.
    std::unique_lock lock(stateMu);
    state.Running = false;
    state.Done = true;
  };
  hooks.preview = previewHandler;
  return hooks;
}

// A lost reply becomes a text of its own, so the before and after answers can be compared as plain
// strings.
std::string statusBody(int port) {
  const auto reply = test::get(port, "/api/status");
  return reply ? reply->body : "no reply";
}

TEST(Load, TwoHundredConcurrentStatusPollsDuringAScanAllSucceed) {
  const auto held = std::make_shared<HeldScan>();
  test::TestServer server(heldScanHooks(held));
  const auto start = test::postForm(server.port(), "/api/start", "index=1");
  ASSERT_TRUE(start);
  ASSERT_NE(start->body.find("\"ok\":true"), std::string::npos) << start->body;

  constexpr int kPolls = 200;
  // The pollers count from many threads at once. Lost replies are counted apart from wrong ones,
  // so a failure tells whether the connection or the answer was at fault.
  std::atomic<int> running = 0;
  std::atomic<int> unanswered = 0;
  std::vector<std::thread> pollers;
  for (int i = 0; i < kPolls; ++i) {
    pollers.emplace_back([&] {
      const auto reply = test::get(server.port(), "/api/status");
      if (!reply) {
        ++unanswered;
      } else if (reply->status == 200 &&
                 reply->body.find("\"running\":true") != std::string::npos) {
        ++running;
      }
    });
  }
  // The threads hold references to the counters and the server, so all must be joined before the
  // counts are read or the test returns.
  for (std::thread& t : pollers) t.join();
  EXPECT_EQ(running, kPolls) << unanswered << " polls got no reply";
  EXPECT_EQ(held->started, 1);
  // Released only after the checks: an earlier release would let a late poll see running as false
  // and fail the count.
  held->release.set_value();
}

TEST(MalformedRequests, GetClientErrorsAndChangeNothing) {
  const auto held = std::make_shared<HeldScan>();
  test::TestServer server(heldScanHooks(held));
  const int port = server.port();
  const auto top = fs::temp_directory_path() / ("vantrel-hostile-" + std::to_string(::getpid()));
  fs::create_directories(top / "run");
  std::ofstream(top / "run" / "thumb-1.jpg") << "thumbnail";
  // This file lies one level above the run folder, exactly where "/preview/../thumb-2.jpg" would
  // lead. Its text "outside" is the marker that no reply below may contain.
  std::ofstream(top / "thumb-2.jpg") << "outside";
  setRunDir(top / "run");

  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const std::string bigHeader = "X-Filler: " + std::string(128 * 1024, 'a') + "\r\n";
  const struct {
    const char* what;
    std::string request;
  } cases[] = {
      {"unknown method on the start route", "BREW /api/start HTTP/1.1\r\n" + host + "\r\n"},
      {"method in lower case",
       "post /api/start HTTP/1.1\r\n" + host + "Content-Length: 7\r\n\r\nindex=1"},
      {"start by GET", test::makeRequest(port, "GET", "/api/start?index=1")},
      {"oversized header", "GET /api/status HTTP/1.1\r\n" + host + bigHeader + "\r\n"},
      {"oversized target", "GET /" + std::string(64 * 1024, 'x') + " HTTP/1.1\r\n" + host + "\r\n"},
      {"no version", "GET /api/status\r\n" + host + "\r\n"},
      {"bad version", "GET /api/status HTTP/9.9\r\n" + host + "\r\n"},
      {"bad percent-encoding", test::makeRequest(port, "GET", "/preview/thumb-%zz.jpg")},
      {"truncated percent", test::makeRequest(port, "GET", "/preview/thumb-1.jpg%")},
      {"dot-dot", test::makeRequest(port, "GET", "/preview/../thumb-2.jpg")},
      {"encoded dot-dot", test::makeRequest(port, "GET", "/preview/%2e%2e/thumb-2.jpg")},
      {"encoded slash", test::makeRequest(port, "GET", "/preview/..%2fthumb-2.jpg")},
      {"encoded backslash", test::makeRequest(port, "GET", "/preview/..%5cthumb-2.jpg")},
      {"absolute path", test::makeRequest(port, "GET", "/preview/%2fetc%2fpasswd")},
      {"drive letter", test::makeRequest(port, "GET", "/preview/C:thumb-2.jpg")},
      {"share", test::makeRequest(port, "GET", "/preview/%5c%5chost%5cshare%5cthumb-2.jpg")},
      {"nul byte", test::makeRequest(port, "GET", "/preview/thumb-1.jpg%00.txt")},
      {"not a thumbnail", test::makeRequest(port, "GET", "/preview/..%2f..%2fetc%2fshadow")},
  };
  // Taken before the first bad request and compared again after the last, so a change made by any
  // of them shows up.
  const std::string before = statusBody(port);
  for (const auto& c : cases) {
    const auto reply = test::exchangeOnce(port, c.request);
    ASSERT_TRUE(reply) << c.what;
    EXPECT_GE(reply->status, 400) << c.what;
    // The upper bound matters as much as the lower one: a 500 would mean the request broke a
    // handler instead of being refused.
    EXPECT_LT(reply->status, 500) << c.what;
    EXPECT_EQ(reply->body.find("outside"), std::string::npos) << c.what;
  }
  // The API answers its own refusals as 200 with ok false: a start whose index does not
  // decode reads as index 0, which is no disk here.
  const auto badStart = test::exchangeOnce(
      port, test::makeRequest(port, "POST", "/api/start?index=%G1",
                              "Content-Type: application/x-www-form-urlencoded\r\n", "index=%"));
  // Neither "index=%" in the body nor "index=%G1" in the query decodes, so no value is found in
  // either place. The one listed drive has index 1, so 0 cannot start it.
  ASSERT_TRUE(badStart);
  EXPECT_NE(badStart->body.find("\"ok\":false"), std::string::npos) << badStart->body;

  EXPECT_EQ(statusBody(port), before);
  // Covers the GET and lower-case "post" cases too: both name drive 1, which is listed, so a start
  // let through would have been counted.
  EXPECT_EQ(held->started, 0);

  // The stored thumbnail is still served, and only it.
  const auto thumbnail = test::get(port, "/preview/thumb-1.jpg");
  ASSERT_TRUE(thumbnail);
  EXPECT_EQ(thumbnail->status, 200);
  EXPECT_EQ(thumbnail->body, "thumbnail");

  // The run folder is a global setting, so it is cleared before the folder it names is deleted.
  setRunDir({});
  fs::remove_all(top);
  held->release.set_value();
}

}  // namespace
}  // namespace vantrel
