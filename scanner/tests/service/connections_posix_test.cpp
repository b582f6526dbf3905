// How the service treats connections: who may talk to it, clients that trickle their header,
// and idle keep-alive connections of a browser.
#include <gtest/gtest.h>

#include "raw_http.h"
#include "service/loopback_server.h"
#include "test_server.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using test::Connection;
using test::TestServer;

// Counts started scans; shared with the scan threads, which may outlive a test.
using StartCount = std::shared_ptr<std::atomic<int>>;

// The hooks stand in for the machine: one removable drive, which the start requests pick with
// index=1, and a scan that only raises the counter and returns.
ServiceHooks usbDriveHooks(const StartCount& started) {
  ServiceHooks hooks;
  hooks.listDrives = [] {
    return Result<std::vector<Drive>>(
        std::vector<Drive>{{1, "Stick", 1, "USB", "Removable Media", "/dev/sdb"}});
  };
  // The lambda holds its own copy of the shared pointer, so the counter stays alive for a scan
  // thread that is still running when the test body has returned.
  hooks.runScan = [started](Drive) { ++*started; };
  return hooks;
}

TEST(RequestChecks, OnlyTheServicesOwnHostNamesAreAnswered) {
  const auto started = std::make_shared<std::atomic<int>>(0);
  TestServer server(usbDriveHooks(started));
  const std::string port = std::to_string(server.port());
  const struct {
    std::string hostHeader;
    int status;
  } cases[] = {
      {"Host: 127.0.0.1:" + port + "\r\n", 200},
      {"Host: localhost:" + port + "\r\n", 200},
      {"Host: LocalHost:" + port + "\r\n", 200},
      {"Host: evil.example:" + port + "\r\n", 403},  // a rebound name
      {"Host: 127.0.0.1\r\n", 403},
      {"Host: 127.0.0.1:1" + port + "\r\n", 403},
      {"Host: localhost.:" + port + "\r\n", 403},
  };
  for (const auto& c : cases) {
    // An API path and the page itself are both tried, as the check has to stand in front of every
    // kind of answer.
    for (const std::string path : {"/api/status", "/api/drives", "/"}) {
      const auto reply = test::exchangeOnce(
          server.port(), test::makeRequest(server.port(), "GET", path, c.hostHeader));
      ASSERT_TRUE(reply) << c.hostHeader;
      EXPECT_EQ(reply->status, c.status) << c.hostHeader << path;
      if (c.status == 403) {
        EXPECT_EQ(reply->body, "403 forbidden\n");
      }
    }
  }
  // A request without Host at all (HTTP/1.0, or a hand-made client) is answered.
  const auto bare = test::exchangeOnce(server.port(), "GET /api/ping HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->body, R"({"ok":true,"version":"0.3.6-mvp"})");
  EXPECT_EQ(*started, 0);
}

TEST(RequestChecks, StartsFromOtherSitesAreRefused) {
  const auto started = std::make_shared<std::atomic<int>>(0);
  TestServer server(usbDriveHooks(started));
  const std::string port = std::to_string(server.port());
  // originHeader carries its own line end, so an empty string sends the request with no Origin
  // line at all.
  auto start = [&](const std::string& originHeader) {
    return test::exchangeOnce(
        server.port(),
        test::makeRequest(server.port(), "POST", "/api/start",
                          "Content-Type: application/x-www-form-urlencoded\r\n" + originHeader,
                          "index=1"));
  };
  // Each value misses the page's own origin in one respect: another host, the opaque "null", no
  // port, the https scheme, or a path after the port. A comparison by prefix or by host alone
  // would let some of them through.
  for (const std::string& origin :
       std::vector<std::string>{"http://evil.example", "null", "http://127.0.0.1",
                                "https://127.0.0.1:" + port, "http://127.0.0.1:" + port + "/x"}) {
    const auto reply = start("Origin: " + origin + "\r\n");
    ASSERT_TRUE(reply) << origin;
    EXPECT_EQ(reply->status, 403) << origin;
    EXPECT_EQ(reply->body, "403 forbidden\n") << origin;
  }
  EXPECT_EQ(*started, 0);
  {
    // The counter rises only once a scan thread runs the hook, so the published state is checked
    // as well.
    std::shared_lock lock(stateMu);
    EXPECT_FALSE(state.Running);
  }
  // The page itself (either own name) and clients without Origin may start.
  for (const std::string& originHeader :
       std::vector<std::string>{std::string(), "Origin: http://127.0.0.1:" + port + "\r\n",
                                "Origin: http://localhost:" + port + "\r\n"}) {
    {
      // Each start begins from a fresh state, whatever the previous round left in it. The inner
      // scope releases the lock before the request goes out, so it is not held while the server
      // answers.
      std::unique_lock lock(stateMu);
      state = ScanState{};
    }
    const auto reply = start(originHeader);
    ASSERT_TRUE(reply) << originHeader;
    EXPECT_EQ(reply->body, "{\"ok\":true}\n") << originHeader;
  }
  // Origin matters only for starting a scan.
  const auto status = test::exchangeOnce(
      server.port(),
      test::makeRequest(server.port(), "GET", "/api/status", "Origin: http://evil.example\r\n"));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 200);
}

TEST(HeaderDeadline, ATricklingClientIsCutOffWhileOthersAreServed) {
  TestServer server(ServiceHooks{});
  Connection slow(server.port());
  ASSERT_TRUE(slow.ok());
  const auto begin = std::chrono::steady_clock::now();
  // The Host line is complete but the blank line that ends a header is not sent. The X bytes that
  // follow just grow one unfinished header line.
  ASSERT_TRUE(slow.send("GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1\r\n"));

  // One header byte every 200 ms: each receive is quick, but the header never ends.
  bool cutOff = false;
  int served = 0;
  // The wait in closedWithin paces the loop, so 60 rounds bound it to about 12 seconds if the
  // server never hangs up. A failed send counts as cut off too, since the close may show there
  // first.
  for (int i = 0; i < 60 && !cutOff; ++i) {
    if (!slow.send("X")) {
      cutOff = true;
      break;
    }
    cutOff = slow.closedWithin(200ms);
    // Every fifth round another client asks. The four answers required below come from rounds 0,
    // 5, 10 and 15, so the slow connection has to last about three seconds.
    if (i % 5 == 0) {
      const auto reply = test::get(server.port(), "/api/ping");
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->status, 200);
      ++served;
    }
  }
  const auto elapsed = std::chrono::steady_clock::now() - begin;
  EXPECT_TRUE(cutOff);
  // The clock here starts after the connection is made, so the server's own count may have begun a
  // little earlier; the 200 ms allow for that.
  EXPECT_GE(elapsed, headerTimeout - 200ms);
  EXPECT_LT(elapsed, headerTimeout + 3s);
  EXPECT_GE(served, 4);
}

TEST(HeaderDeadline, AConnectionThatSendsNothingIsClosed) {
  TestServer server(ServiceHooks{});
  Connection silent(server.port());
  ASSERT_TRUE(silent.ok());
  const auto begin = std::chrono::steady_clock::now();
  // No byte is ever sent, so the deadline must not depend on a first one arriving.
  EXPECT_TRUE(silent.closedWithin(headerTimeout + 3s));
  EXPECT_GE(std::chrono::steady_clock::now() - begin, headerTimeout - 200ms);
}

TEST(HeaderDeadline, ASlowBodyIsNotCutOffByTheHeaderDeadline) {
  const auto started = std::make_shared<std::atomic<int>>(0);
  TestServer server(usbDriveHooks(started));
  Connection client(server.port());
  // The header is complete with this send. Its length of 7 is filled in three pieces: "ind", "e"
  // and "x=1" make index=1.
  ASSERT_TRUE(client.send(
      "POST /api/start HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
      "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 7\r\n\r\nind"));
  // The body is completed after the header deadline would have passed.
  std::this_thread::sleep_for(headerTimeout / 2);
  ASSERT_TRUE(client.send("e"));
  // Both sleeps together last one second longer than the header deadline.
  std::this_thread::sleep_for(headerTimeout / 2 + 1s);
  ASSERT_TRUE(client.send("x=1"));
  const auto reply = client.readReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "{\"ok\":true}\n");
}

TEST(KeepAlive, IdleConnectionsDoNotDelayANewRequest) {
  TestServer server(ServiceHooks{});
  // A browser's pattern: connections kept open after a request, and opened ahead of need.
  std::vector<std::unique_ptr<Connection>> idle;
  // Each round leaves two connections open, one that has had its answer and one that never spoke:
  // 48 in the end. The vector keeps them open until the test returns.
  for (int i = 0; i < 24; ++i) {
    auto used = std::make_unique<Connection>(server.port());
    ASSERT_TRUE(used->send(test::makeRequest(server.port(), "GET", "/api/status")));
    ASSERT_TRUE(used->readReply());
    idle.push_back(std::move(used));
    idle.push_back(std::make_unique<Connection>(server.port()));
  }
  for (int i = 0; i < 3; ++i) {
    Connection wake(server.port());
    ASSERT_TRUE(wake.send(test::makeRequest(server.port(), "POST", "/api/show")));
    // If idle connections each held a worker, this request would wait for one to be freed and miss
    // the limit.
    const auto reply = wake.readReply(650ms);
    ASSERT_TRUE(reply) << "no answer within 650 ms while " << idle.size()
                       << " connections are idle";
    EXPECT_EQ(reply->body, R"({"ok":true})");
  }
  // The idle connections are still usable.
  ASSERT_TRUE(idle.front()->send(test::makeRequest(server.port(), "GET", "/api/ping")));
  // The front connection is one that already had an answer, so this is the second request it
  // carries.
  const auto again = idle.front()->readReply(2s);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
}

TEST(RequestBodies, ARequestWithoutLengthHasNoBody) {
  TestServer server(ServiceHooks{});
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
  // Neither request names a length, and the client keeps its side open, so a server that read a
  // body until the close would never answer.
  const struct {
    std::string request;
    int status;
    std::string body;
  } cases[] = {
      {"POST /api/show HTTP/1.1\r\n" + host + "\r\n", 200, R"({"ok":true})"},
      {"DELETE /api/start HTTP/1.1\r\n" + host + "\r\n", 405, "POST only\n"},
      {"PUT /api/ping HTTP/1.1\r\n" + host + "\r\n", 200, R"({"ok":true,"version":"0.3.6-mvp"})"},
  };
  for (const auto& c : cases) {
    Connection client(server.port());
    ASSERT_TRUE(client.send(c.request));
    const auto reply = client.readReply(1s);
    ASSERT_TRUE(reply) << c.request;
    EXPECT_EQ(reply->status, c.status) << c.request;
    EXPECT_EQ(reply->body, c.body) << c.request;
  }
}

TEST(KeepAlive, PipelinedRequestsAreAllAnswered) {
  TestServer server(ServiceHooks{});
  Connection client(server.port());
  // Both requests go out in one send, so bytes read past the first must be kept for the second.
  // The differing statuses, 200 then 404, show that the answers keep the order.
  ASSERT_TRUE(client.send(test::makeRequest(server.port(), "GET", "/api/ping") +
                          test::makeRequest(server.port(), "GET", "/api/nope")));
  const auto first = client.readReply(2s);
  const auto second = client.readReply(2s);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(second->status, 404);
}

}  // namespace
}  // namespace vantrel

namespace vantrel {
namespace {

// A second server must fail to bind the port of a running one; that failure is how a late
// start finds the running server instead of sharing its port.
TEST(Listener, ASecondServerCannotBindTheSamePort) {
  test::TestServer first{ServiceHooks{}};
  ServiceOptions options;
  options.port = first.port();
  HttpService second(std::move(options));
  const Result<int> bound = second.bind();
  ASSERT_FALSE(bound.has_value());
  // Only the start of the message is compared, because the system's error text after it differs
  // between platforms.
  EXPECT_NE(bound.error().text().find("listen 127.0.0.1:"), std::string::npos)
      << bound.error().text();
}

}  // namespace
}  // namespace vantrel
