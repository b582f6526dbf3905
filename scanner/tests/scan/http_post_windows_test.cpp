// The session client on WinHTTP against a loopback server: what it sends, what it keeps of the
// reply, and the deadline over the whole exchange. Runs on Windows and under Wine.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "scan/http_post.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;

// A server on its own thread, one per test, on a loopback port picked by the system. Each path
// plays one kind of reply: an echo of the request, an error status, a large body, a late reply and
// a body that stalls halfway.
class LoopbackService {
 public:
  LoopbackService() {
    server_.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.status = 201;
      // has_header tells a header that was not sent (0) from one sent empty (1), which
      // get_header_value alone cannot, as it gives an empty string for both.
      res.set_content("ua=" + req.get_header_value("User-Agent") +
                          "|type=" + req.get_header_value("Content-Type") +
                          "|accept=" + std::to_string(req.has_header("Accept")) + "|expect=" +
                          std::to_string(req.has_header("Expect")) + "|body=" + req.body,
                      "text/plain");
    });
    server_.Post("/failed", [](const httplib::Request&, httplib::Response& res) {
      res.status = 500;
      res.set_content("failed", "text/plain");
    });
    server_.Post("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(100000, 'x'), "text/plain");
    });
    server_.Post("/slow", [this](const httplib::Request&, httplib::Response& res) {
      pause(5s);
      res.set_content("late", "text/plain");
    });
    server_.Post("/trickle", [this](const httplib::Request&, httplib::Response& res) {
      // The declared length 11 is 7 bytes of "partial" plus 4 of "rest". The first call comes with
      // offset 0 and sends the 7 bytes at once; the next comes with offset 7 and waits, so the
      // client holds a reply it knows to be incomplete.
      res.set_content_provider(11, "text/plain",
                               [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset == 0) {
                                   sink.write("partial", 7);
                                 } else {
                                   pause(5s);
                                   sink.write("rest", 4);
                                 }
                                 return true;
                               });
    });
    // One request per connection, so that stopping never waits for an idle one.
    server_.set_keep_alive_max_count(1);
    // Binding happens before the thread starts, so port_ is set by the time url() can be called.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(5ms);
  }
  ~LoopbackService() {
    // Set before stop() so that a handler still in pause() leaves within about 20 ms; otherwise
    // the join could last for the rest of its 5 s.
    stopping_ = true;
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  // Waits, but not past the end of the test.
  void pause(std::chrono::milliseconds length) {
    const auto until = std::chrono::steady_clock::now() + length;
    while (!stopping_ && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(20ms);
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  // Atomic because the test's thread writes it while handler threads read it in pause().
  std::atomic<bool> stopping_{false};
};

HttpPost post(const std::string& url, long timeoutMs = 5000, std::size_t maxReplyBytes = 4096) {
  HttpPost request;
  request.url = url;
  request.timeoutMs = timeoutMs;
  request.maxReplyBytes = maxReplyBytes;
  return request;
}

TEST(HttpPostWindows, SendsTheBodyHeadersAndAgentItIsGiven) {
  LoopbackService service;
  HttpPost report = post(service.url("/echo"));
  report.body = R"({"token":"照片"})";
  // A name with nothing after the colon asks for that header to be left out, hence accept=0 and
  // expect=0 in the echo. The non-ASCII token shows that the body's UTF-8 bytes arrive unchanged.
  report.headers = {"Content-Type: application/json", "Accept:", "Expect:"};
  report.userAgent = "Vantrel/0.3.6-mvp";
  EXPECT_EQ(
      httpPost(report),
      R"(ua=Vantrel/0.3.6-mvp|type=application/json|accept=0|expect=0|body={"token":"照片"})");

  // With no agent and no body set, both come back empty instead of being filled with a default.
  HttpPost session = post(service.url("/echo"));
  session.headers = {"Content-Type:", "Accept:", "Expect:"};
  EXPECT_EQ(httpPost(session), "ua=|type=|accept=0|expect=0|body=");
}

TEST(HttpPostWindows, AnyStatusCountsAsAReply) {
  LoopbackService service;
  EXPECT_EQ(httpPost(post(service.url("/failed"))), "failed");
}

TEST(HttpPostWindows, KeepsNoMoreThanTheBound) {
  LoopbackService service;
  // A reply over the bound is cut, not refused: 100 of the 100000 bytes are kept. A bound of 0
  // still counts as a reply, an empty string and not nullopt, and a bound above the size changes
  // nothing.
  EXPECT_EQ(httpPost(post(service.url("/big"), 5000, 100)), std::string(100, 'x'));
  EXPECT_EQ(httpPost(post(service.url("/big"), 5000, 0)), "");
  EXPECT_EQ(httpPost(post(service.url("/big"), 5000, 200000)), std::string(100000, 'x'));
}

TEST(HttpPostWindows, TheDeadlineCoversTheWholeExchange) {
  LoopbackService service;
  // No reply before the deadline: nothing.
  auto start = std::chrono::steady_clock::now();
  // The handler waits 5 s, so finishing in under 3 s shows that the 500 ms deadline ended the call
  // and not the server.
  EXPECT_EQ(httpPost(post(service.url("/slow"), 500)), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);

  // A reply whose body stalls: the bytes that arrived.
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(httpPost(post(service.url("/trickle"), 800)), "partial");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST(HttpPostWindows, NoReplyGivesNothing) {
  int closedPort = 0;
  {
    httplib::Server probe;
    closedPort = probe.bind_to_any_port("127.0.0.1");
  }
  // Wine reports a refused connection only at the deadline; Windows at once.
  EXPECT_EQ(httpPost(post("http://127.0.0.1:" + std::to_string(closedPort) + "/", 1000)),
            std::nullopt);
  // An address of another scheme, plain text and an empty string all give nullopt, the same result
  // as a failed connection, so callers have one case to handle.
  EXPECT_EQ(httpPost(post("file:///C:/windows/win.ini")), std::nullopt);
  EXPECT_EQ(httpPost(post("not a url")), std::nullopt);
  EXPECT_EQ(httpPost(post("")), std::nullopt);
}

}  // namespace
}  // namespace vantrel
