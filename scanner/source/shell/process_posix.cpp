/*
 * Starts programs with posix_spawn, finds them on PATH and collects their exit statuses.
 * spawnProgram prepares signal settings, file redirections, arguments and, when settings are
 * given, a merged environment, then returns the child's pid without waiting. An ended child stays
 * a zombie until it is waited for, which waitForExit does on the calling thread and
 * reapInBackground on a detached one.
 */
#include "shell/process_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

extern char** environ;

namespace vantrel {
namespace {

// Owns the two posix_spawn objects for one call, so each return path of spawnProgram destroys
// them.
class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attributes_);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attributes_);
  }
  // A copy would destroy the same underlying objects a second time.
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// This process's environment with `settings` laid over it.
std::vector<std::string> environmentWith(const std::vector<std::string>& settings) {
  // The '=' is kept in the name, so "DISPLAY=:0" gives "DISPLAY=". Text without '=' gives an empty
  // name, as npos + 1 wraps to 0.
  auto nameOf = [](std::string_view setting) { return setting.substr(0, setting.find('=') + 1); };
  std::vector<std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view inherited(*entry);
    const bool replaced = std::any_of(settings.begin(), settings.end(), [&](const std::string& s) {
      return nameOf(s) == nameOf(inherited);
    });
    if (!replaced) merged.emplace_back(inherited);
  }
  // Inherited entries of the same names were left out above, so a lookup in the child cannot meet
  // the old value first.
  merged.insert(merged.end(), settings.begin(), settings.end());
  return merged;
}

// The pointers lead into `strings`, which must stay alive and unchanged while they are used. The
// closing null marks the end of the array for posix_spawn.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

Result<pid_t> spawnProgram(const std::string& program, const std::vector<std::string>& arguments,
                           SpawnOptions options, const std::vector<std::string>& settings) {
  SpawnSetup setup;
  // Attributes take effect only when their flag is set, so the mask and default signals below
  // depend on these two.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.newSession) flags |= POSIX_SPAWN_SETSID;
  ::posix_spawnattr_setflags(&setup.attributes_, flags);
  // The program starts with no signal blocked and SIGPIPE back at its default, whatever the
  // threads of this process set up for themselves.
  sigset_t none;
  sigemptyset(&none);
  ::posix_spawnattr_setsigmask(&setup.attributes_, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  ::posix_spawnattr_setsigdefault(&setup.attributes_, &defaults);
  // Standard input comes from /dev/null in both cases; without `quiet`, output and error stay
  // those of this process.
  if (options.quiet) {
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
      ::posix_spawn_file_actions_addopen(&setup.actions_, fd, "/dev/null",
                                         fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    }
  } else {
    ::posix_spawn_file_actions_addopen(&setup.actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }

  std::vector<std::string> strings;
  strings.reserve(arguments.size() + 1);
  strings.push_back(program);
  strings.insert(strings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv = pointersTo(strings);
  // Declared outside the branch because envp points into these strings until posix_spawn has
  // returned.
  std::vector<std::string> environment;
  std::vector<char*> envp;
  // Without settings envp stays empty and the child gets environ as it is. With settings it holds
  // at least the closing null, so it is never empty.
  if (!settings.empty()) {
    environment = environmentWith(settings);
    envp = pointersTo(environment);
  }

  pid_t pid = 0;
  // posix_spawn returns the error number itself, so errno is not consulted.
  const int error = ::posix_spawn(&pid, program.c_str(), &setup.actions_, &setup.attributes_,
                                  argv.data(), envp.empty() ? environ : envp.data());
  if (error != 0) return fail(std::strerror(error));
  return pid;
}

// The exit status is dropped. Nothing else should wait for this pid, as only one waiter can reap
// it.
void reapInBackground(pid_t pid) {
  std::thread([pid] { waitForExit(pid); }).detach();
}

int waitForExit(pid_t pid) {
  int status = 0;
  pid_t got;
  // A signal handled during the wait interrupts waitpid with EINTR, which says nothing about the
  // child, so the wait is repeated.
  do {
    got = ::waitpid(pid, &status, 0);
  } while (got < 0 && errno == EINTR);
  if (got != pid) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A program ended by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

std::string findInPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr || name.empty() || name.find('/') != std::string::npos) return "";
  std::string_view rest(path);
  while (true) {
    const std::size_t colon = rest.find(':');
    // For the last folder colon is npos, and substr then takes all that is left.
    std::string folder(rest.substr(0, colon));
    // An empty entry means the current folder; a program found there is not one to trust.
    if (!folder.empty() && folder.front() == '/') {
      const std::string candidate = folder + "/" + name;
      struct stat info {};
      // A folder can pass the X_OK check too, so the entry must also be a regular file.
      if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) return "";
    rest.remove_prefix(colon + 1);
  }
}

Result<std::string> runningExecutable() {
  std::string buffer(4096, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (length < 0) return fail(std::strerror(errno));
  // readlink cuts a long path short without an error, so a completely filled buffer counts as too
  // long: 4095 bytes is the longest path accepted.
  if (static_cast<std::size_t>(length) >= buffer.size()) return fail("executable path too long");
  buffer.resize(static_cast<std::size_t>(length));
  return buffer;
}

}  // namespace vantrel
