#pragma once
// How much memory a piece of work takes at its peak: the work runs in a forked child, whose
// own maximum resident set is compared with that of a child doing nothing. POSIX only.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>

namespace vantrel::test {

// Peak resident bytes of a child running `work`, or -1 when the child could not be run.
inline std::int64_t childPeakResidentBytes(const std::function<void()>& work) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    work();
    _exit(0);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return -1;
  }
  return static_cast<std::int64_t>(usage.ru_maxrss) * 1024;
}

// What `work` adds to a child's peak resident set.
inline std::int64_t extraPeakBytes(const std::function<void()>& work) {
  const std::int64_t idle = childPeakResidentBytes([] {});
  const std::int64_t busy = childPeakResidentBytes(work);
  if (idle < 0 || busy < 0) return -1;
  return busy - idle;
}

}  // namespace vantrel::test
