// A port another program holds: the service's listen fails with the socket error's system text
// (Winsock reports through WSAGetLastError, never through errno).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include "common/windows_text.h"
#include "service/http_service.h"

namespace vantrel {
namespace {

// A listening loopback socket that keeps its port to itself, as the service's own does.
class PortHolder {
 public:
  PortHolder() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    sock_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    BOOL yes = TRUE;
    setsockopt(sock_, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
               sizeof(yes));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof(addr);
    if (bind(sock_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        listen(sock_, 4) == 0 &&
        getsockname(sock_, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
      port_ = ntohs(addr.sin_port);
    }
  }
  ~PortHolder() {
    closesocket(sock_);
    WSACleanup();
  }
  int port() const { return port_; }

 private:
  SOCKET sock_ = INVALID_SOCKET;
  int port_ = -1;
};

TEST(ServiceBind, ATakenPortFailsWithTheSystemsTextForTheSocketError) {
  PortHolder holder;
  ASSERT_GT(holder.port(), 0);
  ServiceOptions options;
  options.port = holder.port();
  HttpService service(std::move(options));
  // errno is left as it was: the text must come from the socket error alone.
  errno = 0;
  const auto bound = service.bind();
  ASSERT_FALSE(bound);
  EXPECT_EQ(bound.error().text(), "listen 127.0.0.1:" + std::to_string(holder.port()) + ": " +
                                      windowsErrorText(WSAEADDRINUSE));
}

}  // namespace
}  // namespace vantrel
