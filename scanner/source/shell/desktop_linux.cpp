// The Linux desktop: the app window over X11, a Chromium-family browser from PATH, programs
// started with posix_spawn.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "shell/desktop.h"
#include "shell/process_posix.h"
#include "shell/x11_window_search.h"

namespace vantrel::desktop {
namespace {

constexpr std::array browserNames = {
    "msedge",           "microsoft-edge", "microsoft-edge-stable", "chromium",
    "chromium-browser", "google-chrome",  "google-chrome-stable"};

// The waiting task reaps the process only while holding the lock, so a process not yet marked
// ended is still ours (running, or a zombie) and a signal to its id cannot reach another one.
class SpawnedProgram : public StartedProgram {
 public:
  explicit SpawnedProgram(pid_t pid) : pid_(pid) {}

  void waitForEnd() {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
    {
      std::lock_guard lock(mutex_);
      waitForExit(pid_);
      ended_ = true;
    }
    endedChanged_.notify_all();
  }

  bool ended() override {
    std::lock_guard lock(mutex_);
    return ended_;
  }

  void end(std::chrono::milliseconds grace) override {
    std::unique_lock lock(mutex_);
    if (ended_) return;
    ::kill(pid_, SIGTERM);
    if (endedChanged_.wait_for(lock, grace, [this] { return ended_; })) return;
    ::kill(pid_, SIGKILL);
    endedChanged_.wait(lock, [this] { return ended_; });
  }

 private:
  const pid_t pid_;
  std::mutex mutex_;
  std::condition_variable endedChanged_;
  bool ended_ = false;
};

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

Result<std::shared_ptr<StartedProgram>> startWaitedProgram(
    const std::string& program, const std::vector<std::string>& arguments) {
  Result<pid_t> pid = spawnProgram(program, arguments, {.newSession = false, .quiet = true});
  if (!pid) return fail(pid.error());
  auto started = std::make_shared<SpawnedProgram>(*pid);
  std::thread([started] { started->waitForEnd(); }).detach();
  return started;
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
