#include "scan/scan_job.h"

#include "scan/remote_session.h"
#include "scan/scan_steps.h"

namespace vantrel {

namespace {

void runScanJob(const Drive& drive, ScanStateReport& report, bool deep) {
  // The session comes first: a slow service delays the scan while the page shows the
  // identifying phase. No session is no failure.
  const RemoteSession session = createRemoteSession();
  report.update([&](ScanState& s) {
    s.Token = session.Token;
    s.ResultURL = session.ResultURL;
  });
  auto completed = scanAndPublish(drive, report, fastScanTuning(), {}, deep);
  if (!completed) return;
  // The page already shows the result; the report is built from the copy taken while
  // publishing, so a scan started meanwhile cannot change it. The disk closes afterwards.
  reportRemote(session, drive, completed->published);
}

}  // namespace

void scanDrive(Drive drive, ScanStateReport& report) {
  runScanJob(drive, report, false);
}

void scanDriveDeep(Drive drive, ScanStateReport& report) {
  runScanJob(drive, report, true);
}

void finishErr(ScanStateReport& report, const std::string& message) {
  report.update([&](ScanState& s) {
    s.Running = false;
    s.Done = true;
    s.Error = message;
    s.Phase = std::string(phaseFailed);
  });
}

}  // namespace vantrel
