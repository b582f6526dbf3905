// vantrel-scan: scans one disk device or image file read-only from the command line.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "scan/scan_cli.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
  SetConsoleOutputCP(CP_UTF8);
  const bool terminal = _isatty(_fileno(stderr)) != 0;
#else
  const bool terminal = ::isatty(STDERR_FILENO) != 0;
#endif
  const std::vector<std::string> args(argv + 1, argv + argc);
  return vantrel::runScanCli(args, std::cout, std::cerr, terminal);
}
