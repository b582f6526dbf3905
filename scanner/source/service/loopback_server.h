#pragma once
// The HTTP server under the service: cpp-httplib with two changes to how it treats
// connections.
//
// - Every connection gets a thread of its own (up to maxConnectionThreads at once) instead of
//   a slot in a fixed pool: a browser keeps several idle keep-alive connections open, and a
//   fixed pool of a few threads would leave a new request (the launcher's wake request, which
//   waits only 650 ms) queued behind them.
// - Reading the header of a request has a deadline of headerTimeout in total, counted from
//   the moment the server starts waiting for that request. The library's own read time-out
//   applies to each receive, so a client that trickles one header byte at a time could hold a
//   connection for ever without it.
#include <httplib.h>

#include <chrono>

namespace vantrel {

inline constexpr std::chrono::seconds headerTimeout{5};
// Bound on simultaneous connection threads. When all are busy the listener waits for one to
// end before accepting more; the header deadline keeps that wait at a few seconds at most.
inline constexpr std::size_t maxConnectionThreads = 128;

class LoopbackServer : public httplib::Server {
 public:
  LoopbackServer();

  // Closes the listening socket whether or not serving has begun, so a listen that is about
  // to start or already running returns.
  void stopListening();

 private:
  bool process_and_close_socket(socket_t sock) override;
};

}  // namespace vantrel
