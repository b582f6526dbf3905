#pragma once
// Serving stored thumbnails under /preview/, and nothing else: the reply is computed here from
// the percent-decoded request path and handed to the HTTP layer as plain data.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel {

struct PreviewReply {
  int status = 404;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

PreviewReply previewHandler(std::string_view decodedPath);

}  // namespace vantrel
