#include "scan/scan_job.h"

#include <mutex>

#include "scan/remote_session.h"
#include "scan/scan_steps.h"
#include "service/scan_state.h"

namespace vantrel {

namespace {

void runScanJob(const Drive& drive, bool deep) {
  // The session comes first: a slow service delays the scan while the page shows the
  // identifying phase. No session is no failure.
  const RemoteSession session = createRemoteSession();
  {
    std::unique_lock lock(stateMu);
    state.Token = session.Token;
    state.ResultURL = session.ResultURL;
  }
  auto completed = scanAndPublish(drive, fastScanTuning(), {}, deep);
  if (!completed) return;
  // The page already shows the result; the report is built from the copy taken while
  // publishing, so a scan started meanwhile cannot change it. The disk closes afterwards.
  reportRemote(session, drive, completed->published);
}

}  // namespace

void scanDrive(Drive drive) {
  runScanJob(drive, false);
}

void scanDriveDeep(Drive drive) {
  runScanJob(drive, true);
}

void finishErr(const std::string& message) {
  std::unique_lock lock(stateMu);
  state.Running = false;
  state.Done = true;
  state.Error = message;
  state.Phase = std::string(phaseFailed);
}

}  // namespace vantrel
