#pragma once
// One HTTP POST over libcurl with a time-out over the whole exchange, for the session service.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

struct HttpPost {
  std::string url;
  std::string body;
  std::vector<std::string> headers;  // "Name: value"; "Name:" removes a header curl would add
  std::string userAgent;             // empty: no User-Agent header
  long timeoutMs = 0;
  // Reply bytes kept; the transfer stops once more arrive. 0 reads nothing of the body.
  std::size_t maxReplyBytes = 0;
};

// The reply body (at most maxReplyBytes of it) whenever the service answered with a status,
// whatever the status; nothing when the request could not be made or no reply came. A reply
// cut short (time-out, broken connection, the size bound) gives the bytes that did arrive.
std::optional<std::string> httpPost(const HttpPost& request);

}  // namespace vantrel
