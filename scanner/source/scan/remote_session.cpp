/*
 * Fetches a session over HTTP before a scan and posts a summary of the result after it. The
 * session from createRemoteSession goes back into reportRemote, which needs its OK flag, token and
 * report address. An exchange that fails leaves a default session, whose OK is false, so the later
 * report is skipped without any error passing between the two.
 */
#include "scan/remote_session.h"

#include "common/app.h"
#include "common/json_writer.h"
#include "scan/config.h"
#include "scan/http_post.h"
#include "scan/lenient_json.h"

namespace vantrel {
namespace {

constexpr long kSessionTimeoutMs = 8000;
constexpr long kReportTimeoutMs = 10000;
// A session reply is a small object. A misbehaving service must not make us hold more than
// this; the first JSON value has to lie within it.
constexpr std::size_t kMaxSessionReplyBytes = 1 << 20;

}  // namespace

RemoteSession parseRemoteSession(std::string_view body) {
  const auto members = readTopLevelMembers(body, JsonInput::firstValue);
  RemoteSession session;
  // The session starts with OK false and empty strings, so an empty object as reply yields a
  // session that reportRemote turns down.
  assignMember(members, "ok", session.OK);
  assignMember(members, "token", session.Token);
  assignMember(members, "report_url", session.ReportURL);
  assignMember(members, "result_url", session.ResultURL);
  return session;
}

RemoteSession createRemoteSession() {
  HttpPost request;
  request.url = config.CreateURL;
  request.userAgent = std::string(sessionUserAgent);
  // An empty POST; curl would otherwise add a form content type and an Accept header.
  request.headers = {"Content-Type:", "Accept:", "Expect:"};
  request.timeoutMs = kSessionTimeoutMs;
  request.maxReplyBytes = kMaxSessionReplyBytes;
  const auto reply = httpPost(request);
  // No reply and a reply without a session look alike to the caller: both give OK false.
  if (!reply) return {};
  return parseRemoteSession(*reply);
}

std::string reportBody(const RemoteSession& session, const Drive& drive, const ScanState& finished,
                       std::chrono::steady_clock::time_point now) {
  // The cast truncates to whole seconds, so 59.9 s is reported as 59. Both times must come from
  // the steady clock, which a change of the system time doesn't move.
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::seconds>(now - finished.StartedAt).count();
  JsonWriter json;
  json.beginObject();
  json.key("capacity_bytes").unsignedInteger(drive.Size);
  json.key("damaged_files").integer(finished.Damaged);
  json.key("damaged_images").integer(finished.Damaged);
  json.key("device").string(drive.Model);
  json.key("elapsed_seconds").integer(elapsed);
  json.key("filesystem").string(finished.Filesystem);
  json.key("found_files").integer(finished.Found);
  json.key("found_images").integer(finished.Found);
  json.key("previewable_files").integer(finished.Previewable);
  json.key("previewable_images").integer(finished.Previewable);
  json.key("scanned_bytes").unsignedInteger(drive.Size);
  json.key("scanner_version").string(version);
  json.key("status").string("completed");
  json.key("token").string(session.Token);
  json.key("verified_files").integer(finished.Verified);
  json.endObject();
  return json.take();
}

void reportRemote(const RemoteSession& session, const Drive& drive, const ScanState& finished) {
  if (!session.OK || session.ReportURL.empty()) return;
  HttpPost request;
  request.url = session.ReportURL;
  // The time is taken here, so the elapsed seconds run up to the building of the report, not to
  // the moment the result was published.
  request.body = reportBody(session, drive, finished, std::chrono::steady_clock::now());
  request.headers = {"Content-Type: application/json", "Accept:", "Expect:"};
  request.timeoutMs = kReportTimeoutMs;
  request.maxReplyBytes = 0;  // the reply is not read
  httpPost(request);
}

}  // namespace vantrel
