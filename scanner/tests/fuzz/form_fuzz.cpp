// Percent-decoding and the form field `index`: the input is split at its first two 0xFF bytes
// into Content-Type, body and query string.
#include "service/form.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t first = text.find('\xFF');
  const std::size_t second = first == text.npos ? text.npos : text.find('\xFF', first + 1);
  const std::string_view contentType = text.substr(0, first);
  const std::string_view body =
      first == text.npos ? std::string_view() : text.substr(first + 1, second - first - 1);
  const std::string_view query = second == text.npos ? std::string_view() : text.substr(second + 1);
  (void)vantrel::percentDecode(text, true);
  (void)vantrel::percentDecode(text, false);
  if (auto value = vantrel::formValue(contentType, body, query, "index")) {
    (void)vantrel::parseIndex(*value);
  }
  (void)vantrel::parseIndex(text);
  return 0;
}
