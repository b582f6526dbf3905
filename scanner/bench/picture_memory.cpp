// What judging one picture costs in memory, against what its decoder reserves from the shared
// decode budget: each file judged in a child process of its own, whose peak resident set is
// compared with that of a child that only read the file.
// usage: picture-memory FILE...   prints per file: reserved MiB, peak MiB over reading, verdict
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "validate/candidate.h"
#include "validate/decode_budget.h"
#include "validate/structure_checks.h"

namespace {

// Peak resident bytes of a child running `work`, which writes what it has to say to `out`.
long long childPeak(const std::function<void(FILE*)>& work, std::string& said) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return -1;
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    close(pipeEnds[0]);
    FILE* out = fdopen(pipeEnds[1], "w");
    work(out);
    std::fclose(out);
    _exit(0);
  }
  close(pipeEnds[1]);
  char buffer[512];
  ssize_t n = 0;
  while ((n = read(pipeEnds[0], buffer, sizeof buffer)) > 0) said.append(buffer, buffer + n);
  close(pipeEnds[0]);
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status)) return -1;
  return static_cast<long long>(usage.ru_maxrss) * 1024;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    auto load = [&] {
      std::ifstream in(name, std::ios::binary);
      return vantrel::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    std::string ignored, said;
    const long long idle = childPeak([&](FILE*) { (void)load(); }, ignored);
    const long long busy = childPeak(
        [&](FILE* out) {
          const vantrel::Bytes data = load();
          const vantrel::Verdict v =
              vantrel::validateRecoveredData(vantrel::relevantName(name).ext, data);
          std::fprintf(out, "%.1f %s", vantrel::pictureDecodeBudget().peak() / 1048576.0,
                       v.status.c_str());
        },
        said);
    if (idle < 0 || busy < 0) {
      std::printf("%s: child failed\n", name.c_str());
      continue;
    }
    const std::size_t space = said.find(' ');
    std::printf("%s: reserved %s MiB, peak %.1f MiB, %s\n", name.c_str(),
                said.substr(0, space).c_str(), (busy - idle) / 1048576.0,
                said.substr(space + 1).c_str());
  }
  return 0;
}
