/*
 * Starts /bin/sh through spawnProgram and judges by its exit status what environment the child was
 * given. The variables a child should inherit are set in this process first. Each script then
 * compares values with the shell's own `test`, so status 0 means that every value matched.
 */
#include "shell/process_posix.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace vantrel {
namespace {

// The exit status of `sh -c script` started with `environment` laid over this process's.
int shellStatus(const std::string& script, const std::vector<std::string>& environment) {
  Result<pid_t> pid =
      spawnProgram("/bin/sh", {"-c", script}, {.newSession = false, .quiet = true}, environment);
  // A failed start gives -1, which can't be mistaken for the 0 each case expects.
  if (!pid) return -1;
  return waitForExit(*pid);
}

// One name is a prefix of the other, so replacing by prefix, without comparing up to the `=`,
// would show up as a changed VANTREL_SPAWN_AB.
TEST(SpawnProgram, EnvironmentSettingsReplaceOnlyTheirOwnNames) {
  ::setenv("VANTREL_SPAWN_A", "inherited", 1);
  ::setenv("VANTREL_SPAWN_AB", "inherited", 1);
  const std::string bothInherited =
      R"(test "$VANTREL_SPAWN_A" = inherited && test "$VANTREL_SPAWN_AB" = inherited)";
  struct Case {
    const char* what;
    std::vector<std::string> environment;
    std::string script;
  };
  const Case cases[] = {
      {"no settings: this process's environment", {}, bothInherited},
      {"a setting replaces the inherited value of its name only",
       {"VANTREL_SPAWN_A=given"},
       R"(test "$VANTREL_SPAWN_A" = given && test "$VANTREL_SPAWN_AB" = inherited)"},
      {"a new name is added, the rest stays", {"VANTREL_SPAWN_NEW=x=y"},
       bothInherited + R"( && test "$VANTREL_SPAWN_NEW" = x=y)"},
  };
  for (const Case& c : cases) EXPECT_EQ(shellStatus(c.script, c.environment), 0) << c.what;
  // The settings were the child's alone.
  EXPECT_STREQ(::getenv("VANTREL_SPAWN_A"), "inherited");
  EXPECT_EQ(::getenv("VANTREL_SPAWN_NEW"), nullptr);
  ::unsetenv("VANTREL_SPAWN_A");
  ::unsetenv("VANTREL_SPAWN_AB");
}

}  // namespace
}  // namespace vantrel
