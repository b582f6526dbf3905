#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/platform.h"
#include "shell/process_posix.h"

namespace vantrel {
namespace {

// pkexec's own exit statuses when it runs nothing.
constexpr int pkexecDismissed = 126;
constexpr int pkexecNotAuthorized = 127;
constexpr std::chrono::milliseconds authorisationPoll{50};
// Installed from the Debian package, the program has a polkit action of its own: it gives the
// authorisation dialog its message, and keeps DISPLAY and XAUTHORITY for the server's window.
// pkexec picks the action by the program it runs, so it must then run the program itself.
constexpr std::string_view installedProgram = "/usr/bin/vantrel";
constexpr std::string_view polkitAction = "/usr/share/polkit-1/actions/org.vantrel.server.policy";

std::string environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// The desktop settings that the elevated copy needs to open its window: pkexec clears the
// environment, and root would look for the X authority in its own home.
std::vector<std::string> displayEnvironment() {
  std::vector<std::string> settings;
  if (std::string display = environmentValue("DISPLAY"); !display.empty()) {
    settings.push_back("DISPLAY=" + display);
  }
  std::string authority = environmentValue("XAUTHORITY");
  if (authority.empty()) {
    const std::string home = environmentValue("HOME");
    std::error_code ec;
    if (!home.empty() && std::filesystem::exists(home + "/.Xauthority", ec)) {
      authority = home + "/.Xauthority";
    }
  }
  if (!authority.empty()) settings.push_back("XAUTHORITY=" + authority);
  return settings;
}

std::string processName(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

Status startDetachedServer(const std::string& self) {
  Result<pid_t> pid = spawnProgram(self, {"--elevated"}, {.newSession = true, .quiet = false});
  if (!pid) return fail(pid.error());
  return {};
}

bool hasOwnPolkitAction(const std::string& self) {
  std::error_code ec;
  return self == installedProgram && std::filesystem::exists(polkitAction, ec);
}

// Waits until pkexec has either replaced itself with the program (authorisation granted; the
// server runs on without this process) or ended without running it.
Status startServerThroughPkexec(const std::string& self) {
  const std::string pkexec = findInPath("pkexec");
  if (pkexec.empty()) return fail("找不到 pkexec，请以 root 身份运行（例如 sudo）。");
  std::vector<std::string> arguments;
  std::vector<std::string> settings;
  if (hasOwnPolkitAction(self)) {
    settings = displayEnvironment();
  } else {
    // pkexec's generic action clears the environment: env hands the display settings on.
    std::string env = findInPath("env");
    if (env.empty()) env = "/usr/bin/env";
    arguments.push_back(env);
    for (std::string& setting : displayEnvironment()) arguments.push_back(std::move(setting));
  }
  arguments.push_back(self);
  arguments.emplace_back("--elevated");

  Result<pid_t> pid =
      spawnProgram(pkexec, arguments, {.newSession = false, .quiet = false}, settings);
  if (!pid) return fail(pid.error());
  const std::string launcherName = processName(*pid);
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(*pid, &status, WNOHANG);
    if (ended == *pid) {
      const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      if (code == 0) return {};
      if (code == pkexecDismissed) return fail("授权请求已被取消。");
      if (code == pkexecNotAuthorized) return fail("未能获得授权（pkexec 退出状态 127）。");
      return fail("pkexec 退出状态 " + std::to_string(code));
    }
    if (ended < 0 && errno != EINTR) return fail(std::strerror(errno));
    const std::string name = processName(*pid);
    if (!name.empty() && name != launcherName) return {};
    std::this_thread::sleep_for(authorisationPoll);
  }
}

void showDialog(std::string_view caption, std::string_view text) {
  if (environmentValue("DISPLAY").empty()) return;
  const std::string title(caption);
  const std::string body(text);
  const std::vector<std::pair<std::string, std::vector<std::string>>> dialogs = {
      {"zenity", {"--info", "--no-markup", "--title=" + title, "--text=" + body}},
      {"kdialog", {"--title", title, "--msgbox", body}},
      {"xmessage", {"-center", "-title", title, body}},
  };
  for (const auto& [name, arguments] : dialogs) {
    const std::string program = findInPath(name);
    if (program.empty()) continue;
    Result<pid_t> pid = spawnProgram(program, arguments, {.newSession = false, .quiet = true});
    if (!pid) continue;
    waitForExit(*pid);
    return;
  }
}

}  // namespace

void initPlatform() {}

void showMessage(std::string_view caption, std::string_view text) {
  const std::string line = std::string(caption) + ": " + std::string(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  showDialog(caption, text);
}

Status elevate() {
  Result<std::string> self = runningExecutable();
  if (!self) return fail(self.error());
  if (::geteuid() == 0) return startDetachedServer(*self);
  return startServerThroughPkexec(*self);
}

}  // namespace vantrel
