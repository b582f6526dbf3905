#include "service/loopback_server.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#ifndef _WIN32
#include <poll.h>
#endif

namespace vantrel {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How often a connection waiting for its next request checks whether the server is stopping.
constexpr milliseconds stopCheckInterval{100};

// Starts one detached thread per connection, at most maxConnectionThreads at a time.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return running_ < maxConnectionThreads; });
    ++running_;
    lock.unlock();
    auto task = std::make_shared<std::function<void()>>(std::move(fn));
    try {
      std::thread([this, task] {
        (*task)();
        finished();
      }).detach();
    } catch (const std::system_error&) {
      // No thread to be had: serve this connection on the listener's thread rather than drop it.
      (*task)();
      finished();
    }
  }

  void finished() {
    std::lock_guard done(mu_);
    --running_;
    changed_.notify_all();
  }

  // Waits for the connections still being served, so the server outlives their threads.
  void shutdown() override {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return running_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::size_t running_ = 0;
};

// Waits until `sock` is ready for `events` or `timeout` passes; true when ready.
bool waitSocket(socket_t sock, short events, milliseconds timeout) {
  if (timeout.count() < 0) timeout = milliseconds(0);
#ifdef _WIN32
  WSAPOLLFD pfd{sock, events, 0};
  const int ready = WSAPoll(&pfd, 1, static_cast<int>(timeout.count()));
#else
  pollfd pfd{sock, events, 0};
  int ready;
  do {
    ready = ::poll(&pfd, 1, static_cast<int>(timeout.count()));
  } while (ready < 0 && errno == EINTR);
#endif
  return ready > 0;
}

milliseconds until(Clock::time_point deadline) {
  return std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
}

// A connection as the request parser reads it. Between startRequest() and headersDone() every
// read must finish before the header deadline; otherwise (the body) each read waits at most the
// per-read time-out.
class DeadlineStream : public httplib::Stream {
 public:
  DeadlineStream(socket_t sock, milliseconds readTimeout, milliseconds writeTimeout)
      : sock_(sock), readTimeout_(readTimeout), writeTimeout_(writeTimeout) {}

  void startRequest(Clock::time_point headerDeadline) {
    headerDeadline_ = headerDeadline;
    headersRead_ = false;
    methodChecked_ = false;
  }
  void headersDone() {
    headerDeadline_.reset();
    headersRead_ = true;
  }
  // False when the request ended before its header was complete (too slow, malformed).
  bool headersRead() const { return headersRead_; }

  bool is_readable() const override {
    return !standIn_.empty() || buffered_ < filled_ || waitSocket(sock_, POLLIN, readWait());
  }
  bool is_writable() const override { return waitSocket(sock_, POLLOUT, writeTimeout_); }

  ssize_t read(char* ptr, size_t size) override {
    // Checked before the buffer too: a client that keeps sending never lets a wait time out.
    if (headerDeadline_ && Clock::now() >= *headerDeadline_) return -1;
    if (!methodChecked_) {
      methodChecked_ = true;
      replaceUnroutedMethod();
    }
    if (!standIn_.empty()) {
      const std::size_t count = std::min(size, standIn_.size());
      std::memcpy(ptr, standIn_.data(), count);
      standIn_.remove_prefix(count);
      return static_cast<ssize_t>(count);
    }
    if (buffered_ == filled_) {
      if (!waitSocket(sock_, POLLIN, readWait())) return -1;
      const ssize_t n = httplib::detail::read_socket(sock_, buffer_, sizeof(buffer_), 0);
      if (n <= 0) return n;
      buffered_ = 0;
      filled_ = static_cast<std::size_t>(n);
    }
    const std::size_t count = std::min(size, filled_ - buffered_);
    std::memcpy(ptr, buffer_ + buffered_, count);
    buffered_ += count;
    return static_cast<ssize_t>(count);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    return httplib::detail::send_socket(sock_, ptr, size, CPPHTTPLIB_SEND_FLAGS);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    httplib::detail::get_remote_ip_and_port(sock_, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    httplib::detail::get_local_ip_and_port(sock_, ip, port);
  }
  socket_t socket() const override { return sock_; }

  // Bytes of a next request that arrived together with the previous one.
  bool hasBufferedBytes() const { return buffered_ < filled_; }

 private:
  // The library answers 400 to a method it does not know (and to CONNECT and TRACE) before
  // any route sees the request, though the routes answer every method. Such a method is handed
  // to the library as PUT: not POST, so the start route still refuses it, and its body is read
  // by its length like any other. Only the request line's first word is looked at.
  void replaceUnroutedMethod() {
    const std::size_t unread = filled_ - buffered_;
    std::memmove(buffer_, buffer_ + buffered_, unread);
    buffered_ = 0;
    filled_ = unread;
    std::size_t end = 0;
    for (;;) {
      while (end < filled_ && isTokenChar(buffer_[end])) ++end;
      if (end < filled_ || filled_ == sizeof(buffer_)) break;
      if (!waitSocket(sock_, POLLIN, readWait())) return;
      const ssize_t n =
          httplib::detail::read_socket(sock_, buffer_ + filled_, sizeof(buffer_) - filled_, 0);
      if (n <= 0) return;
      filled_ += static_cast<std::size_t>(n);
    }
    if (end == 0 || end == filled_ || buffer_[end] != ' ') return;
    if (routedMethod(std::string_view(buffer_, end))) return;
    standIn_ = "PUT";
    buffered_ = end;
  }

  static bool routedMethod(std::string_view method) {
    static constexpr std::string_view routed[] = {"GET",    "HEAD",    "POST", "PUT",
                                                  "DELETE", "OPTIONS", "PATCH"};
    return std::ranges::find(routed, method) != std::end(routed);
  }

  // The characters of an HTTP token (a method name).
  static bool isTokenChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  }

  milliseconds readWait() const {
    if (!headerDeadline_) return readTimeout_;
    return std::min(readTimeout_, until(*headerDeadline_));
  }

  socket_t sock_;
  std::optional<Clock::time_point> headerDeadline_;
  bool headersRead_ = false;
  bool methodChecked_ = true;
  std::string_view standIn_;  // a method read before the buffer
  milliseconds readTimeout_;
  milliseconds writeTimeout_;
  char buffer_[4096];
  std::size_t buffered_ = 0;
  std::size_t filled_ = 0;
};

}  // namespace

// The listening socket must be ours alone: a second server on the same port has to fail its
// bind, which is how a late start finds the running one. The library's default would share
// the port (SO_REUSEPORT on Linux, SO_REUSEADDR next to SO_EXCLUSIVEADDRUSE on Windows, where
// the second option then fails).
static void exclusiveListenerOptions(socket_t sock) {
  int yes = 1;
#ifdef _WIN32
  setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
             sizeof(yes));
#else
  // Only lets a restarted server bind while old connections linger in TIME_WAIT.
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
#endif
}

LoopbackServer::LoopbackServer() {
  new_task_queue = [] { return new ThreadPerConnection; };
  set_socket_options(exclusiveListenerOptions);
  // A reply's last partial segment goes out at once instead of waiting for the client's
  // delayed acknowledgement of the one before (tens of milliseconds for a status reply).
  set_tcp_nodelay(true);
}

void LoopbackServer::stopListening() {
  const socket_t sock = svr_sock_.exchange(INVALID_SOCKET);
  if (sock == INVALID_SOCKET) return;
  httplib::detail::shutdown_socket(sock);
  httplib::detail::close_socket(sock);
}

bool LoopbackServer::process_and_close_socket(socket_t sock) {
  const milliseconds readTimeout(read_timeout_sec_ * 1000 + read_timeout_usec_ / 1000);
  const milliseconds writeTimeout(write_timeout_sec_ * 1000 + write_timeout_usec_ / 1000);
  DeadlineStream stream(sock, readTimeout, writeTimeout);
  bool served = false;
  for (std::size_t count = keep_alive_max_count_; count > 0; --count) {
    // The header deadline starts while waiting for the request's first byte, so an idle
    // keep-alive connection is closed after the same time.
    const Clock::time_point deadline = Clock::now() + headerTimeout;
    bool readable = stream.hasBufferedBytes();
    while (!readable && svr_sock_ != INVALID_SOCKET && Clock::now() < deadline) {
      readable = waitSocket(sock, POLLIN, std::min(stopCheckInterval, until(deadline)));
    }
    if (!readable || svr_sock_ == INVALID_SOCKET) break;

    stream.startRequest(deadline);
    bool connectionClosed = false;
    served = process_request(stream, count == 1, connectionClosed, [&](httplib::Request& req) {
      stream.headersDone();
      // A request without Content-Length or Transfer-Encoding has no body; the library would
      // otherwise wait for one until the client closes (a bodiless POST /api/show, say).
      if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) {
        req.set_header("Content-Length", "0");
      }
    });
    // After a request whose header never completed, what follows on the connection cannot be
    // trusted to start a new request.
    if (!served || connectionClosed || !stream.headersRead()) break;
  }
  httplib::detail::shutdown_socket(sock);
  httplib::detail::close_socket(sock);
  return served;
}

}  // namespace vantrel
