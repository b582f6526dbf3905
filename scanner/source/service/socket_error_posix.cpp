/*
 * Works through errno, which is per thread, so clear and query on the same thread.
 */
#include <cerrno>
#include <cstring>

#include "service/socket_error.h"

namespace vantrel {

void clearSocketError() {
  errno = 0;
}

std::string lastSocketErrorText() {
  const int error = errno;
  return error != 0 ? std::strerror(error) : "";
}

}  // namespace vantrel
