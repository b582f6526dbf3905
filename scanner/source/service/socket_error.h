#pragma once
// Why the last socket call of this thread failed, in the system's own words. POSIX sockets
// report through errno; Winsock leaves errno alone and keeps its own error (WSAGetLastError).
// socket_error_posix.cpp and socket_error_windows.cpp implement it.
#include <string>

namespace vantrel {

// Forgets any earlier socket error of this thread, so the next text tells of what follows.
void clearSocketError();

// The system's text for the last socket error of this thread, or "" when none happened since
// clearSocketError.
std::string lastSocketErrorText();

}  // namespace vantrel
