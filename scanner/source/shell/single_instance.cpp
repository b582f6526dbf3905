#include "shell/single_instance.h"

#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "common/app.h"
#include "shell/app_window.h"

namespace vantrel {
namespace {

constexpr std::string_view okTrue = "\"ok\":true";

struct Reply {
  int status = 0;
  std::string body;  // the first bytes, as many as asked for
};

// How much of a reply body to read: the first `keep` bytes and no more, or (without a limit)
// all of it, keeping none.
using BodyLimit = std::optional<std::size_t>;

// One request whose time-out covers all of it. The library's own time-outs count per socket
// operation, so a server that trickles its reply could outlast them; the request therefore
// runs on a task of its own and the socket is shut down under it when the time is up.
class DeadlineClient {
 public:
  DeadlineClient(const std::string& host, int port) : client_(host, port) {
    const auto timeout = std::chrono::duration_cast<std::chrono::microseconds>(wakeRequestTimeout);
    const auto seconds = static_cast<time_t>(timeout.count() / 1'000'000);
    const auto micros = static_cast<time_t>(timeout.count() % 1'000'000);
    client_.set_connection_timeout(seconds, micros);
    client_.set_read_timeout(seconds, micros);
    client_.set_write_timeout(seconds, micros);
  }

  std::optional<Reply> request(const std::string& method, const std::string& path,
                               BodyLimit bodyLimit) {
    auto outcome = std::make_shared<Outcome>();
    std::thread worker([this, outcome, method, path, bodyLimit] {
      std::optional<Reply> reply = send(method, path, bodyLimit);
      std::lock_guard lock(outcome->mutex);
      outcome->reply = std::move(reply);
      outcome->done = true;
      outcome->changed.notify_all();
    });
    {
      std::unique_lock lock(outcome->mutex);
      if (!outcome->changed.wait_for(lock, wakeRequestTimeout, [&] { return outcome->done; })) {
        // Shutting the socket down ends a request in flight; one that is still connecting
        // ends with its connection time-out, so keep at it until the worker is back.
        while (!outcome->done) {
          lock.unlock();
          client_.stop();
          lock.lock();
          outcome->changed.wait_for(lock, std::chrono::milliseconds(10),
                                    [&] { return outcome->done; });
        }
        outcome->reply.reset();
      }
    }
    worker.join();
    return outcome->reply;
  }

 private:
  struct Outcome {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::optional<Reply> reply;
  };

  std::optional<Reply> send(const std::string& method, const std::string& path,
                            BodyLimit bodyLimit) {
    Reply reply;
    bool headerSeen = false;
    httplib::Request request;
    request.method = method;
    request.path = path;
    request.response_handler = [&](const httplib::Response& response) {
      headerSeen = true;
      reply.status = response.status;
      return true;
    };
    request.content_receiver = [&](const char* data, std::size_t length, std::uint64_t,
                                   std::uint64_t) {
      if (!bodyLimit) return true;
      reply.body.append(data, std::min(length, *bodyLimit - reply.body.size()));
      // Stop reading (the connection is dropped) once the limit is reached.
      return reply.body.size() < *bodyLimit;
    };
    httplib::Response response;
    httplib::Error error = httplib::Error::Success;
    const bool completed = client_.send(request, response, error);
    const bool cutAtLimit =
        error == httplib::Error::Canceled && bodyLimit && reply.body.size() == *bodyLimit;
    if (!headerSeen || (!completed && !cutAtLimit)) return std::nullopt;
    return reply;
  }

  httplib::Client client_;
};

}  // namespace

WakeAnswer askServerToShow(const std::string& host, int port) {
  DeadlineClient client(host, port);
  if (auto shown = client.request("POST", "/api/show", wakeReplyLimit)) {
    const bool ok = shown->status >= 200 && shown->status <= 299 &&
                    shown->body.find(okTrue) != std::string::npos;
    if (ok) return WakeAnswer::shown;
  }
  auto status = client.request("GET", "/api/status", std::nullopt);
  if (!status || status->status != 200) return WakeAnswer::none;
  return WakeAnswer::answeredOther;
}

bool wakeExistingInstance() {
  switch (askServerToShow(std::string(serviceHost), servicePort)) {
    case WakeAnswer::shown:
      return true;
    case WakeAnswer::answeredOther:
      launchDetachedAppWindow(serviceURL);
      return true;
    case WakeAnswer::none:
      return false;
  }
  return false;
}

}  // namespace vantrel
