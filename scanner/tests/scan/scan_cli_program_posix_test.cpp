// The headless scanner as a user runs it: the built program, its output streams and exit status.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "scan/scan_cli.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// status stays -1 if the program could not be started.
struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};

// The arguments go to the shell unquoted, so it splits them at spaces and an empty string passes
// none. popen reads only one stream, so stderr is sent to a file named after the process id.
ProgramRun runScanProgram(const std::string& arguments) {
  const fs::path program = fs::path(VANTREL_BUILD_DIR) / "scanner" / "vantrel-scan";
  const fs::path errFile =
      fs::temp_directory_path() / ("vantrel-scan-stderr-" + std::to_string(::getpid()));
  std::string command = "'";
  command.append(program.string()).append("' ").append(arguments);
  command.append(" 2>'").append(errFile.string()).append("'");
  ProgramRun run;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
    // pclose waits for the command to end, so the stderr file is complete when it is read below.
    // Its result is a wait status, from which the exit code has to be extracted.
    const int raw = ::pclose(pipe);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
  std::ifstream in(errFile);
  std::stringstream err;
  err << in.rdbuf();
  run.err = err.str();
  fs::remove(errFile);
  return run;
}

TEST(ScanCliProgram, HelpAndVersionGoToStdoutAndExitZeroBadUsageExitsTwo) {
  const std::string usage(scanCliUsage);
  // Help wins even when a target that does not exist comes first. Each case compares both streams
  // in full, so usage text printed on the wrong one fails.
  struct Case {
    std::string arguments;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {"--help", 0, usage, ""},
      {"-h", 0, usage, ""},
      {"/no/such/disk.img --help", 0, usage, ""},
      {"--version", 0, "vantrel-scan 0.3.6-mvp\n", ""},
      {"--nope", 2, "", "vantrel-scan: unknown option --nope\n" + usage},
      {"", 2, "", "vantrel-scan: no TARGET given\n" + usage},
  };
  for (const Case& c : cases) {
    const ProgramRun run = runScanProgram(c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments;
    EXPECT_EQ(run.out, c.out) << c.arguments;
    EXPECT_EQ(run.err, c.err) << c.arguments;
  }
}

}  // namespace
}  // namespace vantrel
