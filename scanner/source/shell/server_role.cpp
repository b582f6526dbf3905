/*
 * Runs the two roles of the program: the launcher asks for elevation and ends, while the server
 * prepares its folders, starts the window threads and serves until serving fails. The service
 * blocks the calling thread, so the window launch and the lifecycle watcher run on detached
 * threads started before it. Once serving ends, windows are closed before the folders are removed.
 */
#include "shell/server_role.h"

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <ctime>
#include <thread>

#include "common/app.h"
#include "service/private_dir.h"
#include "service/ui_template.h"
#include "shell/app_folders.h"
#include "shell/app_window.h"
#include "shell/platform.h"
#include "shell/single_instance.h"

namespace vantrel {
namespace {

// The launch thread starts before serve() is called; this pause gives the service time to come up
// first.
constexpr std::chrono::milliseconds firstWindowDelay{450};
constexpr std::string_view elevationFailedText =
    "需要管理员权限才能只读访问 SD 卡 / U盘 / 移动硬盘。\n\n";
constexpr std::string_view serveFailedText = "本地检测服务启动失败：\n\n";

std::filesystem::path systemTempFolder() {
  std::error_code ec;
  std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : temp;
}

#ifdef _WIN32
long currentProcessId() {
  return static_cast<long>(::_getpid());
}
// localtime_s takes the result first here, while localtime_r below takes it last.
void toLocalTime(std::time_t seconds, std::tm& local) {
  localtime_s(&local, &seconds);
}
#else
long currentProcessId() {
  return static_cast<long>(::getpid());
}
void toLocalTime(std::time_t seconds, std::tm& local) {
  localtime_r(&seconds, &local);
}
#endif

}  // namespace

void initProcess() {
  initPlatform();
  initUiTemplate();
}

// Only the first argument counts; "--elevated" in a later position leaves the launcher role in
// force.
bool isServerRole(int argc, const char* const argv[]) {
  return argc > 1 && std::string_view(argv[1]) == "--elevated";
}

// A refused elevation is reported through the message alone; the exit status is 0 either way.
int runLauncherRole() {
  if (auto elevated = elevate(); !elevated) {
    showMessage(displayName, std::string(elevationFailedText) + elevated.error().text());
  }
  return 0;
}

std::string startupLogLine(std::chrono::system_clock::time_point now, std::string_view url) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  toLocalTime(seconds, local);
  char stamp[32];
  // A four-digit year gives 19 characters and a closing null, well within the 32.
  std::strftime(stamp, sizeof(stamp), "%Y/%m/%d %H:%M:%S", &local);
  return std::string(stamp) + " " + std::string(displayName) + " " + std::string(version) +
         " running at " + std::string(url);
}

int runServerRole(ServerRoleOptions options) {
  // Calling an empty std::function would throw, so the hook is optional.
  if (options.loadConfig) options.loadConfig();

  const std::filesystem::path temp = systemTempFolder();
  setRunDir(runDirFor(temp, std::chrono::system_clock::now()));
  setEdgeProfileDir(edgeProfileDirFor(temp, currentProcessId()));
  createPrivateDirectories(runDir());
  createPrivateDirectories(edgeProfileDir());

  // Built before options.service is moved into the service below, after which its host can no
  // longer be relied on.
  const std::string url =
      "http://" + options.service.host + ":" + std::to_string(options.service.port);
  HttpService service(std::move(options.service));

  std::thread([url] {
    std::this_thread::sleep_for(firstWindowDelay);
    showOrLaunchAppWindow(url);
  }).detach();
  std::thread(appWindowLifecycleWatcher).detach();

  const std::string logLine = startupLogLine(std::chrono::system_clock::now(), url) + "\n";
  std::fwrite(logLine.data(), 1, logLine.size(), stderr);
  std::fflush(stderr);

  const Status served = service.serve();
  // Serving only ends when it fails. The window launch may already be due (or its browser
  // running): it must neither open a window on a server that is not there nor keep using the
  // profile folder, which is removed below.
  endAppWindows();
  // When another instance answers, the user gets that one and no failure message.
  if (!wakeExistingInstance()) {
    // A successful status carries no error to read, so that case has a fixed text.
    showMessage(displayName, std::string(serveFailedText) +
                                 (served ? std::string("serving ended") : served.error().text()));
  }
  // With an error code given, a folder that cannot be removed does not throw and the exit still
  // goes through.
  std::error_code ec;
  std::filesystem::remove_all(edgeProfileDir(), ec);
  std::filesystem::remove_all(runDir(), ec);
  return 0;
}

}  // namespace vantrel
