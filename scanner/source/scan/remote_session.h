#pragma once
// The exchange with the maker's session service: a session at the start of every scan and a
// summary report after a completed one. Best effort throughout: every failure is silent and
// changes nothing in the scan.
#include <chrono>
#include <string>

#include "disk/drive.h"
#include "scan/scan_state.h"

namespace vantrel {

struct RemoteSession {
  bool OK = false;
  std::string Token;
  std::string ReportURL;
  std::string ResultURL;
  bool operator==(const RemoteSession&) const = default;
};

inline constexpr std::string_view sessionUserAgent = "Vantrel/0.3.6-mvp";

// POSTs an empty body to config.CreateURL (8 s for the whole exchange) and reads the reply's
// first JSON value, whatever the status; the empty session on any failure.
RemoteSession createRemoteSession();

// The session as read from a reply body (the first JSON value; trailing bytes ignored).
RemoteSession parseRemoteSession(std::string_view body);

// POSTs the report of a completed scan to the session's report address (10 s), only when the
// session is OK and has one. The reply is ignored.
void reportRemote(const RemoteSession& session, const Drive& drive, const ScanState& finished);

// The report body: 15 members in byte order of their names, compact, HTML-safe escapes.
// `now` is the moment of the report on the clock of ScanState::StartedAt.
std::string reportBody(const RemoteSession& session, const Drive& drive, const ScanState& finished,
                       std::chrono::steady_clock::time_point now);

}  // namespace vantrel
