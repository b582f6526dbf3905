#pragma once
// Starting programs directly (no shell) on Linux, for the browser window, message dialogs and
// the elevated server.
#include <sys/types.h>

#include <string>
#include <vector>

#include "common/error.h"

namespace vantrel {

struct SpawnOptions {
  // A session of its own: the program outlives this process and its terminal's hang-up.
  bool newSession = false;
  // Standard input, output and error on /dev/null, so the program's own chatter stays out of
  // this process's only log stream.
  bool quiet = false;
};

// Starts `program` (a path) with `arguments`; argument 0 is the program's path. Its
// environment is this process's with the "NAME=value" `settings` laid over it (a name given
// there replaces the inherited value).
Result<pid_t> spawnProgram(const std::string& program, const std::vector<std::string>& arguments,
                           SpawnOptions options, const std::vector<std::string>& settings = {});

// Waits for `pid` on a task of its own, which does nothing else (no zombie is left behind).
void reapInBackground(pid_t pid);

// Waits for `pid` to end and gives its exit status (128 + signal number when a signal ended
// it, -1 when it cannot be waited for).
int waitForExit(pid_t pid);

// The full path of an executable file named `name` in a folder of PATH, or "".
std::string findInPath(const std::string& name);

// The path of the running executable, or why it cannot be known.
Result<std::string> runningExecutable();

}  // namespace vantrel
