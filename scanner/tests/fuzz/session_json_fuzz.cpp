// The session service's reply: the first JSON value of the body.
#include "scan/remote_session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)vantrel::parseRemoteSession(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
