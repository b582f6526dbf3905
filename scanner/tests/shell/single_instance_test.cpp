// The wake attempt against stand-in servers: what counts as a server that showed its window,
// one that only answers, and none; and that a server that stalls cannot hold a start.
#include "shell/single_instance.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace vantrel {
namespace {

using namespace std::chrono_literals;

// A default Route, written `{}` in the cases, still has a handler, which answers 404 with an empty
// body.
struct Route {
  int status = 404;
  std::string body;
  bool stall = false;  // send the header, then trickle the body for ever
};

// Runs an httplib server on its own thread, with one scripted reply for each of the two routes.
// The constructor returns only once the server is running, so a test can send requests at once.
class StandInServer {
 public:
  StandInServer(Route show, Route status) {
    // The routes are captured by value because the handlers run after the constructor's parameters
    // are gone.
    server_.Post("/api/show", [this, show](const httplib::Request&, httplib::Response& res) {
      showMethods_ += "POST";
      answer(show, res);
    });
    server_.Get("/api/status", [this, status](const httplib::Request&, httplib::Response& res) {
      answer(status, res);
    });
    // Binding happens before the thread starts, so the port number is settled by the time the
    // constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~StandInServer() {
    // Set before stopping, so that a trickling reply gives up at its next 50 ms turn and the join
    // doesn't depend on the client having hung up.
    released_ = true;
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  const std::string& showMethods() const { return showMethods_; }

 private:
  void answer(const Route& route, httplib::Response& res) {
    res.status = route.status;
    if (!route.stall) {
      res.set_content(route.body, "application/json");
      return;
    }
    // The provider never marks the body as complete. It goes on sending one space per turn until
    // released_ is set or a write fails, and returning false then abandons the reply.
    res.set_chunked_content_provider("application/json", [this](size_t, httplib::DataSink& sink) {
      std::this_thread::sleep_for(50ms);
      return !released_ && sink.write(" ", 1);
    });
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<bool> released_{false};
  std::string showMethods_;
};

std::string padded(std::size_t before, std::string_view text) {
  return std::string(before, ' ') + std::string(text);
}

TEST(WakeAttempt, JudgesTheRepliesOfARunningServer) {
  const Route statusOk{200, R"({"Running":false})"};
  struct Case {
    const char* what;
    Route show;
    Route status;
    WakeAnswer answer;
  };
  // The shown cases leave the status route at 404, so only the show reply can produce their
  // result. For the limit, `"ok":true` is 9 bytes: after 4087 spaces it ends at byte 4096 and
  // counts, after 4088 its last letter is byte 4097 and it doesn't.
  const Case cases[] = {
      {"the show reply says ok", {200, R"({"ok":true})"}, {}, WakeAnswer::shown},
      {"any 2xx status counts", {202, R"({"ok":true})"}, {}, WakeAnswer::shown},
      {"ok among other members", {200, R"({"a":1,"ok":true,"b":2})"}, {}, WakeAnswer::shown},
      {"ok ends at byte 4096", {200, padded(4096 - 9, R"("ok":true)")}, {}, WakeAnswer::shown},
      {"ok ends at byte 4097",
       {200, padded(4096 - 8, R"("ok":true)")},
       statusOk,
       WakeAnswer::answeredOther},
      {"ok with a space is not the 9 bytes",
       {200, R"({"ok": true})"},
       statusOk,
       WakeAnswer::answeredOther},
      {"ok false", {200, R"({"ok":false})"}, statusOk, WakeAnswer::answeredOther},
      {"ok under an error status", {500, R"({"ok":true})"}, statusOk, WakeAnswer::answeredOther},
      {"no show route, status answers", {404, ""}, statusOk, WakeAnswer::answeredOther},
      {"status other than 200", {404, ""}, {201, "{}"}, WakeAnswer::none},
      {"neither route", {404, ""}, {404, ""}, WakeAnswer::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StandInServer server(c.show, c.status);
    EXPECT_EQ(askServerToShow("127.0.0.1", server.port()), c.answer);
    // Each POST appends to the string, so this also proves that the show request was sent exactly
    // once; a repeat would give "POSTPOST".
    EXPECT_EQ(server.showMethods(), "POST");
  }
}

TEST(WakeAttempt, NothingListeningIsNoServer) {
  int port = 0;
  {
    StandInServer closed({}, {});
    port = closed.port();
  }
  EXPECT_EQ(askServerToShow("127.0.0.1", port), WakeAnswer::none);
}

// The time-out covers each whole request, the body included: a server that sends its header
// and then one byte every 50 ms would pass every per-read time-out for ever.
TEST(WakeAttempt, TricklingRepliesAreCutOffByTheRequestTimeOut) {
  struct Case {
    const char* what;
    Route show;
    Route status;
    WakeAnswer answer;
    // How many requests run into the time-out. In the first case only show does, as status replies
    // at once; in the second both do, one after the other.
    int requests;
  };
  const Case cases[] = {
      {"show trickles", {200, "", true}, {200, "{}"}, WakeAnswer::answeredOther, 1},
      {"both trickle", {200, "", true}, {200, "", true}, WakeAnswer::none, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StandInServer server(c.show, c.status);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(askServerToShow("127.0.0.1", server.port()), c.answer);
    const auto spent = std::chrono::steady_clock::now() - start;
    // The lower bound shows that the time-out ended the request, not an early failure. With both
    // trickling, the whole attempt must last at least two time-outs and less than two plus 1.5
    // seconds.
    EXPECT_GE(spent, c.requests * wakeRequestTimeout);
    // Well below what the trickle would take, generous for a loaded machine.
    EXPECT_LT(spent, c.requests * wakeRequestTimeout + 1500ms);
  }
}

}  // namespace
}  // namespace vantrel
