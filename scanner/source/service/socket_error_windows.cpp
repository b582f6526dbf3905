/*
 * Winsock's error code is per thread too; windowsErrorText turns it into words, and zero gives "".
 */
#include <winsock2.h>

#include "common/windows_text.h"
#include "service/socket_error.h"

namespace vantrel {

void clearSocketError() {
  WSASetLastError(0);
}

std::string lastSocketErrorText() {
  const int error = WSAGetLastError();
  return error != 0 ? windowsErrorText(static_cast<unsigned long>(error)) : "";
}

}  // namespace vantrel
