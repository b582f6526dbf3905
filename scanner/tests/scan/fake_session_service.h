#pragma once
// A loopback stand-in for the maker's session service: it answers the session request with a
// reply the test chooses and records every request it gets (session and report).
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::test {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string body;
  httplib::Headers headers;
  bool hasHeader(const std::string& name) const { return headers.count(name) > 0; }
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

class FakeSessionService {
 public:
  // How the session request is answered.
  struct Reply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::chrono::milliseconds delay{0};  // before anything is sent
    // Sends `body` at once, then holds the connection open this long before ending it.
    std::chrono::milliseconds holdAfterBody{0};
  };

  FakeSessionService() {
    server_.Post("/api/create.php", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      Reply reply = currentReply();
      if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
      res.status = reply.status;
      if (reply.holdAfterBody.count() > 0) {
        res.set_chunked_content_provider(reply.contentType,
                                         [reply](std::size_t, httplib::DataSink& sink) {
                                           sink.write(reply.body.data(), reply.body.size());
                                           std::this_thread::sleep_for(reply.holdAfterBody);
                                           sink.done();
                                           return true;
                                         });
      } else {
        res.set_content(reply.body, reply.contentType);
      }
    });
    server_.Post("/report", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.set_content("{\"ok\":true}", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // The socket already listens; wait only so that stop() cannot race the start of listen.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeSessionService() {
    server_.stop();
    thread_.join();
  }

  void setReply(Reply reply) {
    std::lock_guard lock(mu_);
    reply_ = std::move(reply);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string createURL() const { return base() + "/api/create.php"; }
  std::string reportURL() const { return base() + "/report"; }

  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  std::vector<RecordedRequest> requestsTo(const std::string& path) const {
    std::vector<RecordedRequest> out;
    for (auto& r : requests())
      if (r.path == path) out.push_back(r);
    return out;
  }
  // Waits until `count` requests reached `path` or the time is up.
  bool waitFor(const std::string& path, std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, limit, [&] {
      std::size_t n = 0;
      for (auto& r : requests_) n += r.path == path;
      return n >= count;
    });
  }

 private:
  void record(const httplib::Request& req) {
    std::lock_guard lock(mu_);
    requests_.push_back({req.method, req.path, req.body, req.headers});
    changed_.notify_all();
  }
  Reply currentReply() {
    std::lock_guard lock(mu_);
    return reply_;
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  Reply reply_;
  std::vector<RecordedRequest> requests_;
};

// A loopback port on which nothing listens (bound once, then released).
inline int closedLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace vantrel::test
