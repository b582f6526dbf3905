/*
 * Request text from makeRequest goes out through a Connection, and the bytes that come back are
 * parsed into a RawReply. Within a connection, fill appends received bytes to pending_, and
 * readReply consumes from its front, so whatever follows one reply is kept for the next call.
 * closedWithin reads the socket directly and drops what it gets, so call it only once the replies
 * that matter have been read. Timeouts, socket errors and early closes all surface as false or an
 * empty optional, without a cause.
 */
#pragma once
// A bare HTTP/1.1 client over a loopback socket, for tests that need the exact bytes of a
// reply, control over every header, or a connection that misbehaves on purpose.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace vantrel::test {

struct RawReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  // The lookup is exact, so pass the name in lower case. A missing header and an empty one both
  // give an empty string.
  std::string header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// An open TCP connection to 127.0.0.1:port; closed on destruction.
class Connection {
 public:
  explicit Connection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
      ::close(fd_);
      // Marks the connection as failed for ok() and keeps the destructor from closing the
      // descriptor a second time.
      fd_ = -1;
    }
  }
  ~Connection() {
    if (fd_ >= 0) ::close(fd_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool ok() const { return fd_ >= 0; }

  bool send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to
      // a closed peer into an error return; otherwise SIGPIPE could end the test process.
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Reads one reply (headers and a Content-Length body) within `timeout`.
  std::optional<RawReply> readReply(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    // One deadline covers headers and body together, so a slow header leaves less time for the
    // body.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t headerEnd;
    while ((headerEnd = pending_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill(deadline)) return std::nullopt;
    }
    RawReply reply;
    const std::string head = pending_.substr(0, headerEnd);
    std::size_t lineEnd = head.find("\r\n");
    const std::string statusLine = head.substr(0, lineEnd);
    // In "HTTP/1.1 200 OK" the code starts at index 9 and is 3 long, so 12 characters are the
    // least that hold it.
    if (statusLine.size() < 12) return std::nullopt;
    reply.status = std::stoi(statusLine.substr(9, 3));
    // lineEnd is the CRLF before the line being read. The last header has none after it, so next
    // is npos and substr stops at the end of head.
    while (lineEnd != std::string::npos) {
      const std::size_t next = head.find("\r\n", lineEnd + 2);
      const std::string line = head.substr(lineEnd + 2, next - lineEnd - 2);
      const std::size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::tolower(c); });
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        // When a header repeats, the last value wins.
        reply.headers[name] = value;
      }
      lineEnd = next;
    }
    pending_.erase(0, headerEnd + 4);
    // Without a Content-Length the body is taken as empty, and any bytes after the headers stay in
    // pending_.
    const std::size_t length = std::stoul(
        reply.header("content-length").empty() ? std::string("0") : reply.header("content-length"));
    while (pending_.size() < length) {
      if (!fill(deadline)) return std::nullopt;
    }
    reply.body = pending_.substr(0, length);
    pending_.erase(0, length);
    return reply;
  }

  // True when the server closed the connection (end of stream) within `timeout`.
  bool closedWithin(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd pfd{fd_, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // The deadline may pass after the loop's test, and poll takes a negative timeout as wait
      // forever, hence the floor of 0.
      if (::poll(&pfd, 1, static_cast<int>(std::max<long>(left.count(), 0))) <= 0) continue;
      char buf[512];
      const ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
      // 0 is an orderly close; an error such as a reset counts as closed too.
      if (n <= 0) return true;
    }
    return false;
  }

 private:
  // Does a single recv of up to 4096 bytes, so callers loop until they have enough.
  bool fill(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd pfd{fd_, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
    if (n <= 0) return false;
    pending_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  std::string pending_;
};

// A request with the usual headers: Host 127.0.0.1:port unless `extraHeaders` names one.
inline std::string makeRequest(int port, const std::string& method, const std::string& target,
                               const std::string& extraHeaders = "", const std::string& body = "") {
  std::string request = method + " " + target + " HTTP/1.1\r\n";
  if (extraHeaders.find("Host:") == std::string::npos) {
    request += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  }
  // Inserted verbatim, so each extra header line must bring its own CRLF, as in postForm.
  request += extraHeaders;
  // A POST states its length even when the body is empty, as "Content-Length: 0".
  if (!body.empty() || method == "POST") {
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  return request + "\r\n" + body;
}

// One request on a fresh connection.
inline std::optional<RawReply> exchangeOnce(int port, const std::string& request) {
  Connection connection(port);
  if (!connection.ok() || !connection.send(request)) return std::nullopt;
  return connection.readReply();
}

inline std::optional<RawReply> get(int port, const std::string& target) {
  return exchangeOnce(port, makeRequest(port, "GET", target));
}

inline std::optional<RawReply> postForm(int port, const std::string& target,
                                        const std::string& body) {
  return exchangeOnce(
      port, makeRequest(port, "POST", target, "Content-Type: application/x-www-form-urlencoded\r\n",
                        body));
}

}  // namespace vantrel::test
