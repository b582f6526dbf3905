#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "shell/platform.h"

namespace vantrel {

void initPlatform() {}

void showMessage(std::string_view caption, std::string_view text) {
  const std::string line = std::string(caption) + ": " + std::string(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

Status elevate() {
  if (::geteuid() != 0) {
    return fail("Linux 版本不会自行申请管理员权限，请以 root 身份运行（例如 sudo）。");
  }
  // Already privileged: become the server role in this process.
  char self[4096];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (length <= 0) return fail(std::strerror(errno));
  self[length] = '\0';
  char elevatedFlag[] = "--elevated";
  char* const argv[] = {self, elevatedFlag, nullptr};
  ::execv(self, argv);
  return fail(std::strerror(errno));
}

bool wakeExistingInstance() {
  return false;
}

void showOrLaunchAppWindow(std::string_view) {}

void appWindowLifecycleWatcher() {}

}  // namespace vantrel
