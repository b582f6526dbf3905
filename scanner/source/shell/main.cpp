// The one executable: the launcher role by default, the server role with "--elevated".
#include <string>
#include <vector>

#include "common/app.h"
#include "common/text.h"
#include "scan/config.h"
#include "scan/scan_job.h"
#include "service/global_scan_report.h"
#include "shell/app_window.h"
#include "shell/platform.h"
#include "shell/server_role.h"
#include "shell/single_instance.h"
#include "validate/preview_route.h"

namespace {

int run(int argc, const char* const argv[]) {
  using namespace vantrel;
  initProcess();
  if (wakeExistingInstance()) return 0;
  if (!isServerRole(argc, argv)) return runLauncherRole();

  ServerRoleOptions options;
  options.loadConfig = loadConfig;
  options.service.hooks.runScan = [](Drive drive) {
    scanDrive(std::move(drive), globalScanReport());
  };
  options.service.hooks.runDeepScan = [](Drive drive) {
    scanDriveDeep(std::move(drive), globalScanReport());
  };
  options.service.hooks.preview = previewHandler;
  options.service.hooks.showWindow = [] { showOrLaunchAppWindow(serviceURL); };
  return runServerRole(std::move(options));
}

}  // namespace

#ifdef _WIN32
// Unicode entry point (linked with -municode): the arguments arrive as UTF-16 whatever the
// system code page, and are handed on as UTF-8.
int wmain(int argc, wchar_t* argv[]) {
  std::vector<std::string> args;
  std::vector<const char*> pointers;
  for (int i = 0; i < argc; ++i) {
    const std::wstring_view arg(argv[i]);
    args.push_back(vantrel::utf16ToUtf8(
        std::u16string_view(reinterpret_cast<const char16_t*>(arg.data()), arg.size())));
  }
  for (const std::string& arg : args) pointers.push_back(arg.c_str());
  pointers.push_back(nullptr);
  return run(argc, pointers.data());
}
#else
int main(int argc, char* argv[]) { return run(argc, argv); }
#endif
