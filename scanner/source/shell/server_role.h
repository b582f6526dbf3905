#pragma once
// The two roles of the executable and what every start does first.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "service/http_service.h"

namespace vantrel {

// Process initialisation of both roles: the platform's part, then the page template (a page
// that does not parse ends the process here with a non-zero status).
void initProcess();

// The role the command line asks for: the server only for exactly "--elevated" first.
bool isServerRole(int argc, const char* const argv[]);

// The launcher: asks for the elevated server and tells the user when that is impossible.
int runLauncherRole();

struct ServerRoleOptions {
  ServiceOptions service;
  // Fills the process-wide configuration before anything else starts (loadConfig).
  std::function<void()> loadConfig;
};

// The server: folders, routes, background tasks, the log line, then serving until serving
// fails. Returns the exit status.
int runServerRole(ServerRoleOptions options);

// "YYYY/MM/DD hh:mm:ss Vantrel 0.3.6-mvp running at <url>" in local time, without line break.
std::string startupLogLine(std::chrono::system_clock::time_point now, std::string_view url);

}  // namespace vantrel
