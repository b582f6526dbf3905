// The program as a user meets it on a Linux desktop: the real vantrel binary on its fixed
// port, under a private Xvfb, with Debian's Chromium as the app window. These run only from
// the serial ctest entry desktop_scenarios (VANTREL_DESKTOP_SCENARIOS=1): they need the port
// to themselves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/app.h"
#include "shell/desktop.h"
#include "shell/process_posix.h"
#include "shell/single_instance.h"
#include "x11_display.h"

// Window descriptions name only the fields that matter.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path vantrelBinary = fs::path(VANTREL_BUILD_DIR) / "scanner" / "vantrel";

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit,
             std::chrono::milliseconds step = 50ms) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(step);
  }
  return condition();
}

bool pingAnswers() {
  httplib::Client client(std::string(serviceHost), servicePort);
  client.set_connection_timeout(1);
  client.set_read_timeout(2);
  auto reply = client.Get("/api/ping");
  return reply && reply->status == 200;
}

// The whole file, or nothing when it cannot be opened.
std::string fileText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

std::string commandLineOf(const fs::path& proc) {
  return fileText(proc / "cmdline");
}

// Processes whose command line contains `needle` (arguments joined by zero bytes).
std::vector<pid_t> processesWith(const std::string& needle) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (commandLineOf(entry.path()).find(needle) != std::string::npos) {
      found.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return found;
}

std::vector<pid_t> runningServers() {
  return processesWith(vantrelBinary.string() + std::string("\0--elevated", 11));
}

class DesktopScenario : public ::testing::Test {
 protected:
  // The first start of the browser on a fresh machine reads it from disk and builds its
  // caches, which can take longer than any window deadline of the program: pay that once here,
  // headless, waiting for it to end rather than for a time.
  static void SetUpTestSuite() {
    if (std::getenv("VANTREL_DESKTOP_SCENARIOS") == nullptr) return;
    const std::string browser = desktop::findBrowser();
    if (browser.empty()) return;
    char pattern[] = "/tmp/vantrel-warmup-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    const std::string command = "HOME='" + std::string(pattern) + "' timeout 180 '" + browser +
                                "' --headless --no-sandbox --disable-gpu --user-data-dir='" +
                                pattern + "/profile' --dump-dom about:blank >/dev/null 2>&1";
    (void)std::system(command.c_str());
    std::error_code ec;
    fs::remove_all(pattern, ec);
  }

  void SetUp() override {
    if (std::getenv("VANTREL_DESKTOP_SCENARIOS") == nullptr) {
      GTEST_SKIP() << "runs from the serial ctest entry desktop_scenarios";
    }
    ASSERT_TRUE(fs::exists(vantrelBinary)) << vantrelBinary;
    ASSERT_FALSE(pingAnswers()) << "another server holds " << serviceAddr;
    char pattern[] = "/tmp/vantrel-desktop-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    work_ = pattern;
    fs::create_directories(work_ / "bin");
    realBrowser_ = desktop::findBrowser();
  }

  void TearDown() override {
    for (pid_t pid : runningServers()) ::kill(pid, SIGKILL);
    if (server_ > 0) ::waitpid(server_, nullptr, 0);
    // Browsers started by the servers of this test carry its folder in their profile path.
    if (!work_.empty()) {
      for (pid_t pid : processesWith(work_.string())) ::kill(pid, SIGKILL);
      waitFor([&] { return processesWith(work_.string()).empty(); }, 5s);
      std::error_code ec;
      fs::remove_all(work_, ec);
    }
  }

  // The browser the program finds first on PATH: notes each start in a log, then runs the
  // real browser (its output, which the program discards, kept in a log of its own) or, for a
  // browser that never shows a window, nothing.
  void installBrowser(bool real) {
    const fs::path script = work_ / "bin" / "msedge";
    std::ofstream(script) << "#!/bin/sh\necho \"$*\" >> '" << launchLog().string() << "'\n"
                          << (real ? "exec '" + realBrowser_ + "' \"$@\" >> '" +
                                         browserLog().string() + "' 2>&1\n"
                                   : "exit 0\n");
    fs::permissions(script, fs::perms::owner_all);
  }
  fs::path browserLog() const { return work_ / "browser.log"; }
  // What a missing window leaves to look at: the browser's output and the display's windows.
  std::string whyNoWindow() const {
    std::string windows;
    if (FILE* tree = ::popen("xwininfo -root -tree 2>&1", "r")) {
      char buffer[4096];
      for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, tree)) > 0;)
        windows.append(buffer, n);
      ::pclose(tree);
    }
    return "\nbrowser output:\n" + fileText(browserLog()) + "\nwindows:\n" + windows;
  }
  // A pkexec that refuses (status 126, as when the user dismisses the prompt) or grants (runs
  // the command as it is).
  void installPkexec(bool grants) {
    const fs::path script = work_ / "bin" / "pkexec";
    std::ofstream(script) << "#!/bin/sh\necho \"$*\" >> '" << (work_ / "pkexec.log").string()
                          << "'\n"
                          << (grants ? "exec \"$@\"\n" : "exit 126\n");
    fs::permissions(script, fs::perms::all & ~fs::perms::others_write & ~fs::perms::group_write);
    // The user nobody needs to reach the scripts and write its temporary folders.
    fs::permissions(work_, fs::perms::all & ~fs::perms::others_write & ~fs::perms::group_write);
    fs::permissions(work_ / "bin", fs::perms::all);
    std::ofstream(work_ / "pkexec.log");
    fs::permissions(work_ / "pkexec.log", fs::perms::all);
  }
  std::string launcherOutput(int start) const {
    return fileText(work_ / ("vantrel-" + std::to_string(start) + ".log"));
  }
  fs::path launchLog() const { return work_ / "launches.log"; }
  int launches() const {
    std::ifstream log(launchLog());
    int lines = 0;
    for (std::string line; std::getline(log, line);) ++lines;
    return lines;
  }

  std::vector<std::string> environment() const {
    std::vector<std::string> env = {
        "PATH=" + (work_ / "bin").string() + ":" + std::string(std::getenv("PATH")),
        "TMPDIR=" + work_.string(), "HOME=" + work_.string()};
    if (const char* display = std::getenv("DISPLAY"))
      env.push_back("DISPLAY=" + std::string(display));
    return env;
  }

  // As root, or with `unprivileged` as the user nobody (through setpriv).
  pid_t startVantrel(std::vector<std::string> arguments, bool unprivileged = false) {
    const std::vector<std::string> env = environment();
    const fs::path output = work_ / ("vantrel-" + std::to_string(starts_++) + ".log");
    const pid_t pid = ::fork();
    if (pid == 0) {
      std::vector<char*> envp;
      for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
      envp.push_back(nullptr);
      std::vector<std::string> all;
      if (unprivileged) {
        all = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
      }
      all.push_back(vantrelBinary.string());
      all.insert(all.end(), arguments.begin(), arguments.end());
      std::vector<char*> argv;
      for (std::string& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      const int log = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(log, STDOUT_FILENO);
      ::dup2(log, STDERR_FILENO);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    return pid;
  }

  void startServer() {
    server_ = startVantrel({"--elevated"});
    serverStart_ = Clock::now();
    ASSERT_TRUE(waitFor(pingAnswers, 10s)) << "the server does not answer";
  }

  // Waits for the server to end; its exit status, or -1 when it is still running.
  int serverExit(std::chrono::milliseconds limit, Clock::time_point* endedAt = nullptr) {
    int status = 0;
    const bool ended =
        waitFor([&] { return ::waitpid(server_, &status, WNOHANG) == server_; }, limit, 10ms);
    if (!ended) return -1;
    if (endedAt != nullptr) *endedAt = Clock::now();
    server_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  bool serverAlive() const { return server_ > 0 && ::waitpid(server_, nullptr, WNOHANG) == 0; }

  fs::path work_;
  std::string realBrowser_;
  pid_t server_ = -1;
  Clock::time_point serverStart_;
  int starts_ = 0;
};

TEST_F(DesktopScenario, AppWindowOpensComesBackAndClosingItEndsTheServer) {
  test::Xvfb xvfb;
  ASSERT_TRUE(xvfb.running());
  ASSERT_FALSE(realBrowser_.empty()) << "no Chromium-family browser installed";
  installBrowser(true);
  startServer();
  ASSERT_TRUE(waitFor([] { return desktop::findAppWindow(false); }, 60s))
      << "no app window; launches: " << launches() << "; server output: " << launcherOutput(0)
      << whyNoWindow();
  EXPECT_EQ(launches(), 1);

  const fs::path shot = fs::path(VANTREL_BUILD_DIR) / "desktop" / "app_window.png";
  fs::create_directories(shot.parent_path());
  std::this_thread::sleep_for(1500ms);  // let the page draw
  EXPECT_EQ(std::system(("import -window root '" + shot.string() + "'").c_str()), 0);
  EXPECT_GT(fs::file_size(shot), 0u);

  // A show request while the window is open brings it back and launches nothing.
  EXPECT_EQ(askServerToShow(std::string(serviceHost), servicePort), WakeAnswer::shown);
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(launches(), 1);

  // A second start of the program wakes this server and ends; no second server appears.
  const pid_t second = startVantrel({});
  EXPECT_EQ(waitForExit(second), 0);
  EXPECT_EQ(runningServers().size(), 1u);
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(launches(), 1);
  test::XClient client;
  EXPECT_EQ(client.countViewableAppWindows(), 1);

  // Closing the window ends the server with status 0, about 3 s later.
  ASSERT_GE(client.closeAppWindows(), 1);
  ASSERT_TRUE(waitFor([] { return !desktop::findAppWindow(false); }, 10s, 20ms));
  const auto gone = Clock::now();
  Clock::time_point ended;
  EXPECT_EQ(serverExit(10s, &ended), 0);
  const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(ended - gone);
  EXPECT_GE(after, 2400ms);  // the search above sees the window gone up to 20 ms late
  EXPECT_LE(after, 4000ms);

  // Ending this way leaves the temporary folders in place.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(work_ / "Vantrel")) {
    left.push_back(entry.path().filename().string().substr(0, 4));
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"edge", "run-"}));
}

TEST_F(DesktopScenario, ShowRequestsAreThrottledAndTheWatcherGivesUpWithoutAWindow) {
  test::Xvfb xvfb;
  ASSERT_TRUE(xvfb.running());
  installBrowser(false);  // starts, but never shows a window
  startServer();
  ASSERT_TRUE(waitFor([&] { return launches() == 1; }, 3s));  // the first launch, at 450 ms

  std::this_thread::sleep_until(serverStart_ + 2s);
  EXPECT_EQ(askServerToShow(std::string(serviceHost), servicePort), WakeAnswer::shown);
  EXPECT_EQ(askServerToShow(std::string(serviceHost), servicePort), WakeAnswer::shown);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(launches(), 2);
  std::this_thread::sleep_for(1300ms);
  EXPECT_EQ(askServerToShow(std::string(serviceHost), servicePort), WakeAnswer::shown);
  EXPECT_TRUE(waitFor([&] { return launches() == 3; }, 2s));

  // No window within 25 s: the watcher stops, so a window that comes and goes afterwards no
  // longer ends the server.
  std::this_thread::sleep_until(serverStart_ + 26500ms);
  test::XClient client;
  const unsigned long late = client.createWindow({.netWmName = "Vantrel"});
  std::this_thread::sleep_for(2s);
  client.destroyWindow(late);
  std::this_thread::sleep_for(4500ms);
  EXPECT_TRUE(serverAlive());
  EXPECT_TRUE(pingAnswers());
}

TEST_F(DesktopScenario, ShortAbsenceKeepsTheServerAndAnExistingWindowIsAdopted) {
  test::Xvfb xvfb;
  ASSERT_TRUE(xvfb.running());
  installBrowser(false);
  test::XClient client;
  // A window with the name already exists: the server launches none and watches that one.
  unsigned long window = client.createWindow({.netWmName = "Vantrel"});
  startServer();
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(launches(), 0);

  // Gone for 1.5 s (a page reload): the server goes on.
  client.destroyWindow(window);
  std::this_thread::sleep_for(1500ms);
  window = client.createWindow({.netWmName = "Vantrel"});
  std::this_thread::sleep_for(4s);
  EXPECT_TRUE(serverAlive());

  client.destroyWindow(window);
  const auto gone = Clock::now();
  Clock::time_point ended;
  EXPECT_EQ(serverExit(10s, &ended), 0);
  const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(ended - gone);
  EXPECT_GE(after, 2500ms);
  EXPECT_LE(after, 4000ms);
}

TEST_F(DesktopScenario, WithoutADisplayTheLauncherStartsAServerThatServes) {
  ::unsetenv("DISPLAY");
  installBrowser(false);
  // Started as root without arguments: the launcher starts the server role and ends.
  const pid_t launcher = startVantrel({});
  EXPECT_EQ(waitForExit(launcher), 0);
  ASSERT_TRUE(waitFor(pingAnswers, 10s));
  EXPECT_EQ(runningServers().size(), 1u);
  EXPECT_EQ(askServerToShow(std::string(serviceHost), servicePort), WakeAnswer::shown);
  EXPECT_TRUE(waitFor([&] { return launches() >= 1; }, 3s));
  // A second start finds it and ends without another server.
  EXPECT_EQ(waitForExit(startVantrel({})), 0);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(runningServers().size(), 1u);
  EXPECT_TRUE(pingAnswers());
}

TEST_F(DesktopScenario, WithoutRootTheLauncherAsksPkexecForTheServer) {
  ::unsetenv("DISPLAY");
  installBrowser(false);

  // Refused: the user is told why, and no server runs.
  installPkexec(false);
  EXPECT_EQ(waitForExit(startVantrel({}, true)), 0);
  EXPECT_NE(
      launcherOutput(0).find("Vantrel: 需要管理员权限才能只读访问 SD 卡 / U盘 / 移动硬盘。\n\n"
                             "授权请求已被取消。"),
      std::string::npos)
      << launcherOutput(0);
  EXPECT_TRUE(runningServers().empty());

  // Granted: pkexec runs the program itself with "--elevated"; the launcher ends while the
  // server goes on.
  installPkexec(true);
  EXPECT_EQ(waitForExit(startVantrel({}, true)), 0);
  ASSERT_TRUE(waitFor(pingAnswers, 10s)) << launcherOutput(1);
  EXPECT_EQ(runningServers().size(), 1u);
  std::ifstream log(work_ / "pkexec.log");
  std::string asked;
  std::getline(log, asked);
  EXPECT_TRUE(asked.ends_with(" " + vantrelBinary.string() + " --elevated")) << asked;
}

}  // namespace
}  // namespace vantrel
