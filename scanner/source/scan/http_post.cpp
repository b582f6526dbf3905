#include "scan/http_post.h"

#include <curl/curl.h>

#include <memory>

namespace vantrel {
namespace {

struct ReplySink {
  std::string body;
  std::size_t limit = 0;
};

std::size_t keepReply(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<ReplySink*>(user);
  const std::size_t n = size * count;
  const std::size_t room = sink->limit - sink->body.size();
  sink->body.append(data, n < room ? n : room);
  // Returning less than was offered ends the transfer: a service that keeps sending must not
  // make us hold more than the bound.
  return n <= room ? n : 0;
}

bool curlReady() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

std::optional<std::string> httpPost(const HttpPost& request) {
  if (!curlReady()) return std::nullopt;
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) return std::nullopt;
  CURL* h = handle.get();

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const std::string& line : request.headers) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (!grown) return std::nullopt;
    headers.release();
    headers.reset(grown);
  }

  ReplySink sink{{}, request.maxReplyBytes};
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // Only web addresses: a configured file:// or other scheme must not reach other handlers.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  if (!request.userAgent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, request.userAgent.c_str());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, request.timeoutMs);
  // Several threads may use curl; no signal-based DNS time-outs in a threaded process.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
#ifdef _WIN32
  curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, keepReply);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);

  const CURLcode result = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (result != CURLE_OK && status == 0) return std::nullopt;
  return std::move(sink.body);
}

}  // namespace vantrel
