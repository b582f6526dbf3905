// The one executable: the launcher role by default, the server role with "--elevated".
#include "common/app.h"
#include "scan/config.h"
#include "scan/scan_job.h"
#include "shell/app_window.h"
#include "shell/platform.h"
#include "shell/server_role.h"
#include "shell/single_instance.h"
#include "validate/preview_route.h"

int main(int argc, char* argv[]) {
  using namespace vantrel;
  initProcess();
  if (wakeExistingInstance()) return 0;
  if (!isServerRole(argc, argv)) return runLauncherRole();

  ServerRoleOptions options;
  options.loadConfig = loadConfig;
  options.service.hooks.runScan = scanDrive;
  options.service.hooks.preview = previewHandler;
  options.service.hooks.showWindow = [] { showOrLaunchAppWindow(serviceURL); };
  return runServerRole(std::move(options));
}
