// The session service's HTTP client on Windows: WinHTTP, asynchronous, with a deadline over the
// whole exchange (connecting, sending, the reply's header and the body as far as it is read).
// WinHTTP has no total time-out of its own and a synchronous request ignores its per-step
// time-outs in places, so the exchange is cancelled by closing its handle at the deadline.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>

#include "common/windows_text.h"
#include "scan/http_post.h"

namespace vantrel {
namespace {

constexpr std::size_t kReadChunk = 16 * 1024;

// The state of one asynchronous exchange. The request handle carries a pointer to it as its
// context, and WinHTTP may still call back after the deadline (closing a handle does not always
// cut a pending receive short), so the exchange keeps itself alive until the handle's closing
// notification, however long after the caller has gone. The callbacks of one request never
// overlap (one pending operation per request); the lock orders them against the caller's look
// at the results.
class Exchange {
 public:
  Exchange(std::string requestBody, std::size_t maxReplyBytes)
      : requestBody_(std::move(requestBody)),
        maxReplyBytes_(maxReplyBytes),
        finished_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        chunk_(kReadChunk) {}
  ~Exchange() {
    if (finished_) CloseHandle(finished_);
  }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  bool ready() const { return finished_ != nullptr; }
  std::string& requestBody() { return requestBody_; }
  HANDLE finished() const { return finished_; }
  // From now on the request handle owns a share of the exchange, until it closes.
  void keepAliveUntilClosed(std::shared_ptr<Exchange> self) { self_ = std::move(self); }

  // What has arrived so far; later arrivals are no longer wanted.
  std::optional<std::string> takeResult() {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
    if (!gotStatus_) return std::nullopt;
    return std::move(body_);
  }

  void onEvent(HINTERNET request, DWORD event, void* info, DWORD infoLength) {
    switch (event) {
      case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        if (!WinHttpReceiveResponse(request, nullptr)) finish();
        break;
      case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        takeStatus(request);
        break;
      case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE: {
        const DWORD available = *static_cast<const DWORD*>(info);
        if (available == 0) {
          finish();  // the whole body has been read
        } else if (!WinHttpReadData(request, chunk_.data(),
                                    std::min<DWORD>(available, static_cast<DWORD>(chunk_.size())),
                                    nullptr)) {
          finish();
        }
        break;
      }
      case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        if (infoLength == 0) {
          finish();
        } else {
          keep(static_cast<const char*>(info), infoLength);
          readMore(request);
        }
        break;
      case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        finish();
        break;
      case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
        finish();
        self_.reset();  // may destroy this exchange: the last thing done with it
        break;
      default:
        break;
    }
  }

 private:
  void finish() { SetEvent(finished_); }

  void takeStatus(HINTERNET request) {
    DWORD status = 0;  // any status counts as a reply
    DWORD size = sizeof(status);
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
      finish();
      return;
    }
    {
      std::lock_guard lock(mutex_);
      if (!abandoned_) gotStatus_ = true;
    }
    readMore(request);
  }

  void keep(const char* data, DWORD length) {
    std::lock_guard lock(mutex_);
    if (abandoned_) return;
    const std::size_t room = maxReplyBytes_ - std::min(body_.size(), maxReplyBytes_);
    body_.append(data, std::min<std::size_t>(length, room));
  }

  void readMore(HINTERNET request) {
    {
      // Past the bytes to keep the transfer stops: a service that keeps sending must not make
      // us hold more than the bound.
      std::lock_guard lock(mutex_);
      if (abandoned_ || body_.size() >= maxReplyBytes_) {
        finish();
        return;
      }
    }
    // Asking what is available first delivers each part of the body as it arrives; a read on
    // its own may wait for its buffer to fill, and a reply cut short would then give nothing.
    if (!WinHttpQueryDataAvailable(request, nullptr)) finish();
  }

  std::string requestBody_;  // WinHTTP may read it after the send call has returned
  const std::size_t maxReplyBytes_;
  const HANDLE finished_;
  std::vector<char> chunk_;  // the buffer of the read in flight
  std::shared_ptr<Exchange> self_;
  std::mutex mutex_;  // guards the three below
  bool abandoned_ = false;
  bool gotStatus_ = false;
  std::string body_;
};

void CALLBACK onWinHttpEvent(HINTERNET handle, DWORD_PTR context, DWORD event, void* info,
                             DWORD infoLength) {
  // Only the request handle has a context; the session and connection closing come with none.
  if (context != 0) reinterpret_cast<Exchange*>(context)->onEvent(handle, event, info, infoLength);
}

struct InternetCloser {
  void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<void, InternetCloser>;

struct CrackedUrl {
  bool secure = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring pathAndQuery;
};

std::optional<CrackedUrl> crackUrl(const std::wstring& url) {
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) return std::nullopt;
  // Only web addresses: a configured address of another scheme goes nowhere.
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    return std::nullopt;
  }
  CrackedUrl cracked;
  cracked.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  cracked.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  cracked.port = parts.nPort;
  cracked.pathAndQuery.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  cracked.pathAndQuery.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (cracked.pathAndQuery.empty()) cracked.pathAndQuery = L"/";
  if (cracked.host.empty()) return std::nullopt;
  return cracked;
}

InternetHandle openSession(const HttpPost& request) {
  const std::wstring agent = toWide(request.userAgent);
  const wchar_t* agentText = request.userAgent.empty() ? nullptr : agent.c_str();
  auto open = [&](DWORD access) {
    return InternetHandle(WinHttpOpen(agentText, access, WINHTTP_NO_PROXY_NAME,
                                      WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
  };
  // The system's proxy settings; systems before 8.1 only know the WinHTTP-wide one.
  InternetHandle session = open(WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY);
  return session ? std::move(session) : open(WINHTTP_ACCESS_TYPE_DEFAULT_PROXY);
}

// "Name: value" lines for WinHttpSendRequest; a name without a value adds nothing, as WinHTTP
// adds no header of its own that would need removing.
std::wstring headerBlock(const std::vector<std::string>& headers) {
  std::wstring block;
  for (const std::string& line : headers) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (line.find_first_not_of(" \t", colon + 1) == std::string::npos) continue;
    block += toWide(line);
    block += L"\r\n";
  }
  return block;
}

DWORD waitMillis(std::chrono::steady_clock::time_point deadline, bool unlimited) {
  if (unlimited) return INFINITE;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return static_cast<DWORD>(std::clamp<long long>(left.count(), 0, INFINITE - 1));
}

}  // namespace

std::optional<std::string> httpPost(const HttpPost& request) {
  const bool unlimited = request.timeoutMs <= 0;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(request.timeoutMs);

  const std::wstring url = toWide(request.url);
  const auto target = crackUrl(url);
  if (!target) return std::nullopt;

  InternetHandle session = openSession(request);
  if (!session) return std::nullopt;
  if (WinHttpSetStatusCallback(
          session.get(), onWinHttpEvent,
          WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
          0) == WINHTTP_INVALID_STATUS_CALLBACK) {
    return std::nullopt;
  }
  InternetHandle connection(WinHttpConnect(session.get(), target->host.c_str(), target->port, 0));
  if (!connection) return std::nullopt;
  HINTERNET handle = WinHttpOpenRequest(connection.get(), L"POST", target->pathAndQuery.c_str(),
                                        nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                        target->secure ? WINHTTP_FLAG_SECURE : 0);
  if (handle == nullptr) return std::nullopt;

  auto exchange = std::make_shared<Exchange>(request.body, request.maxReplyBytes);
  auto context = reinterpret_cast<DWORD_PTR>(exchange.get());
  if (!exchange->ready() ||
      !WinHttpSetOption(handle, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof(context))) {
    // No context yet: nothing can call back into the exchange.
    WinHttpCloseHandle(handle);
    return std::nullopt;
  }
  exchange->keepAliveUntilClosed(exchange);

  const std::wstring headers = headerBlock(request.headers);
  std::string& requestBody = exchange->requestBody();
  const auto bodyLength = static_cast<DWORD>(requestBody.size());
  void* body = requestBody.empty() ? WINHTTP_NO_REQUEST_DATA : requestBody.data();
  const bool sent = WinHttpSendRequest(
      handle, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
      headers.empty() ? 0 : static_cast<DWORD>(-1L), body, bodyLength, bodyLength, context);
  if (sent) WaitForSingleObject(exchange->finished(), waitMillis(deadline, unlimited));

  std::optional<std::string> result = exchange->takeResult();
  // Closing cancels whatever is still in flight; the exchange goes with the closing notification.
  WinHttpCloseHandle(handle);
  return result;
}

}  // namespace vantrel
