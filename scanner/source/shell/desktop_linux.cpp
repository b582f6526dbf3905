// The Linux desktop: the app window over X11, a Chromium-family browser from PATH, programs
// started with posix_spawn.
#include <unistd.h>

#include <array>

#include "shell/desktop.h"
#include "shell/process_posix.h"
#include "shell/x11_window_search.h"

namespace vantrel::desktop {
namespace {

constexpr std::array browserNames = {
    "msedge",           "microsoft-edge", "microsoft-edge-stable", "chromium",
    "chromium-browser", "google-chrome",  "google-chrome-stable"};

}  // namespace

bool findAppWindow(bool activate) {
  return findX11AppWindow(activate);
}

std::string findBrowser() {
  for (const char* name : browserNames) {
    if (std::string path = findInPath(name); !path.empty()) return path;
  }
  return "";
}

std::vector<std::string> browserStartArguments() {
  // Chromium refuses to start as root unless its sandbox is turned off; the server runs as
  // root, and the window only ever shows the page of this loopback server.
  if (::geteuid() == 0) return {"--no-sandbox"};
  return {};
}

Status startWaitedProgram(const std::string& program, const std::vector<std::string>& arguments) {
  Result<pid_t> pid = spawnProgram(program, arguments, {.newSession = false, .quiet = true});
  if (!pid) return fail(pid.error());
  reapInBackground(*pid);
  return {};
}

Status startDetachedProgram(const std::string& program, const std::vector<std::string>& arguments) {
  Result<pid_t> pid = spawnProgram(program, arguments, {.newSession = true, .quiet = true});
  if (!pid) return fail(pid.error());
  // Not waited for as such; reaped only so that a long-lived process keeps no zombie.
  reapInBackground(*pid);
  return {};
}

std::filesystem::path systemTempFolder() {
  std::error_code ec;
  std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : temp;
}

long currentProcessId() {
  return static_cast<long>(::getpid());
}

}  // namespace vantrel::desktop
