#pragma once
// Single instance: every start first asks a server that may already run to show its window.
#include <chrono>
#include <cstddef>
#include <string>

namespace vantrel {

// Each request of the wake attempt, connecting and reading the reply body included.
inline constexpr std::chrono::milliseconds wakeRequestTimeout{650};
// Most bytes of the show reply that are looked at.
inline constexpr std::size_t wakeReplyLimit = 4096;

enum class WakeAnswer {
  shown,          // the server answered the show request with "ok":true
  answeredOther,  // it did not, but its status route answers with 200
  none,           // nothing of this system answers there
};

// The two requests of the wake attempt against the server at host:port.
WakeAnswer askServerToShow(const std::string& host, int port);

// True when a server of this system answers on serviceAddr and has shown its window, or a
// browser window to it has been opened here (launchDetachedAppWindow).
bool wakeExistingInstance();

}  // namespace vantrel
