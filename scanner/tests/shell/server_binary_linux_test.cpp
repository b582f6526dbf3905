// The real program in its server role, on its fixed address 127.0.0.1:17891. Each test runs in
// a network namespace of its own, so the fixed port is free whatever else runs on the machine.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "raw_http.h"

extern char** environ;

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int productPort = 17891;

// Moves the calling thread (and the processes it starts) into a new network namespace with its
// loopback interface up; moves back on destruction.
class PrivateNetwork {
 public:
  PrivateNetwork() {
    original_ = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (original_ < 0 || ::unshare(CLONE_NEWNET) != 0) return;
    const int sock = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (::ioctl(sock, SIOCGIFFLAGS, &request) == 0) {
      request.ifr_flags |= IFF_UP;
      ready_ = ::ioctl(sock, SIOCSIFFLAGS, &request) == 0;
    }
    ::close(sock);
  }
  ~PrivateNetwork() {
    if (original_ >= 0) {
      ::setns(original_, CLONE_NEWNET);
      ::close(original_);
    }
  }
  bool ready() const { return ready_; }

 private:
  int original_ = -1;
  bool ready_ = false;
};

// The program started with `--elevated`, its standard error in a file, and its temporary
// folder of its own; `programsFirst`, when given, is searched for programs before PATH.
class ServerProcess {
 public:
  explicit ServerProcess(const fs::path& temp, const fs::path& programsFirst = {})
      : stderrFile_(temp / "stderr.txt") {
    const std::string program = std::string(VANTREL_BUILD_DIR) + "/scanner/vantrel";
    std::vector<std::string> env;
    std::string path = "PATH=/usr/bin:/bin";
    for (char** e = environ; *e; ++e) {
      const std::string_view entry(*e);
      if (entry.starts_with("PATH=")) {
        path = entry;
        continue;
      }
      // No desktop: the app window part has nothing to open.
      if (entry.starts_with("TMPDIR=") || entry.starts_with("DISPLAY=") ||
          entry.starts_with("WAYLAND_DISPLAY=")) {
        continue;
      }
      env.emplace_back(entry);
    }
    if (!programsFirst.empty()) path.insert(5, programsFirst.string() + ":");
    env.push_back(path);
    env.push_back("TMPDIR=" + temp.string());
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string flag = "--elevated";
    char* argv[] = {const_cast<char*>(program.c_str()), flag.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, stderrFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ServerProcess() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // The exit status once the process has ended within `timeout`.
  std::optional<int> exitStatus(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

  std::string standardError() const {
    std::ifstream in(stderrFile_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  fs::path stderrFile_;
  pid_t pid_ = -1;
  bool exited_ = false;
};

class ServerBinary : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_ = fs::temp_directory_path() /
            ("vantrel-server-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(temp_);
    fs::create_directories(temp_);
  }
  void TearDown() override { fs::remove_all(temp_); }

  // Names of the entries below <temp>/Vantrel.
  std::vector<std::string> appFolders() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(temp_ / "Vantrel", ec)) {
      names.push_back(entry.path().filename().string());
    }
    std::ranges::sort(names);
    return names;
  }

  fs::path temp_;
};

std::optional<test::RawReply> waitForPing() {
  for (int i = 0; i < 100; ++i) {
    if (auto reply = test::get(productPort, "/api/ping")) return reply;
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

TEST_F(ServerBinary, ServesTheApiOnItsFixedAddressAfterItsLogLine) {
  PrivateNetwork network;
  ASSERT_TRUE(network.ready()) << "a network namespace needs root";
  ServerProcess server(temp_);
  ASSERT_TRUE(server.started());

  const auto ping = waitForPing();
  ASSERT_TRUE(ping) << server.standardError();
  EXPECT_EQ(ping->body, R"({"ok":true,"version":"0.3.6-mvp"})");

  const std::string log = server.standardError();
  const std::string firstLine = log.substr(0, log.find('\n'));
  EXPECT_TRUE(std::regex_match(
      firstLine, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} Vantrel 0\.3\.6-mvp )"
                            R"(running at http://127\.0\.0\.1:17891)")))
      << firstLine;

  const auto status = test::get(productPort, "/api/status");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->body,
            R"({"running":false,"done":false,"device":"","filesystem":"","phase":"","progress":0,)"
            R"("found":0,"verified":0,"previewable":0,"damaged":0,"items":null,"token":"",)"
            R"("result_url":""})"
            "\n");
  const auto notFound = test::get(productPort, "/api/nope");
  ASSERT_TRUE(notFound);
  EXPECT_EQ(notFound->status, 404);
  EXPECT_EQ(notFound->body, "404 page not found\n");
  const auto getStart = test::get(productPort, "/api/start");
  ASSERT_TRUE(getStart);
  EXPECT_EQ(getStart->status, 405);
  EXPECT_EQ(getStart->body, "POST only\n");

  // Both folders exist, private, named by start time and process id.
  const auto folders = appFolders();
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[0], "edge-profile-" + std::to_string(server.pid()));
  EXPECT_TRUE(std::regex_match(folders[1], std::regex("run-[0-9]{19}"))) << folders[1];
  for (const auto& name : folders) {
    struct stat st {};
    ASSERT_EQ(::stat((temp_ / "Vantrel" / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << name;
  }
}

// A browser stand-in, found first on PATH: it notes its process id in `folder`/pids and keeps
// writing into its profile folder, as a browser does, until it is ended.
void writeFakeBrowser(const fs::path& folder) {
  fs::create_directories(folder);
  const fs::path browser = folder / "msedge";
  std::ofstream(browser) << R"(#!/bin/sh
echo $$ >>")" << (folder / "pids").string() << R"("
for a; do case "$a" in --user-data-dir=*) profile=${a#--user-data-dir=} ;; esac; done
trap 'mkdir -p "$profile"; : >"$profile/Last Session"; exit 0' TERM
while :; do mkdir -p "$profile"; sleep 0.05; done
)";
  fs::permissions(browser, fs::perms::owner_all);
}

// Whether the server's window launch, due 450 ms after its start, can leave a browser behind
// when serving fails at once: the failing path takes longer than that (the wake attempt waits
// 650 ms twice on a port that accepts and never answers), so without care the launch fires
// meanwhile and its browser recreates the profile folder after the removal.
TEST_F(ServerBinary, WhenTheAddressIsTakenItSaysSoAndRemovesItsFolders) {
  PrivateNetwork network;
  ASSERT_TRUE(network.ready()) << "a network namespace needs root";
  // Something else holds the port and answers nothing.
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(productPort);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(::listen(holder, 16), 0);
  writeFakeBrowser(temp_ / "programs");
  // Inherited by the server and every program it starts: end-of-file on the read end once
  // they have all ended.
  int lifeLine[2];
  ASSERT_EQ(::pipe(lifeLine), 0);
  ::fcntl(lifeLine[0], F_SETFD, FD_CLOEXEC);

  ServerProcess server(temp_, temp_ / "programs");
  ::close(lifeLine[1]);
  ASSERT_TRUE(server.started());
  const auto status = server.exitStatus(20s);
  ::close(holder);
  ASSERT_TRUE(status.has_value()) << server.standardError();
  EXPECT_EQ(*status, 0);
  const std::string log = server.standardError();
  EXPECT_NE(log.find("Vantrel: 本地检测服务启动失败：\n\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Address already in use"), std::string::npos) << log;

  ::fcntl(lifeLine[0], F_SETFL, O_NONBLOCK);
  char byte;
  const bool allEnded = ::read(lifeLine[0], &byte, 1) == 0;
  ::close(lifeLine[0]);
  EXPECT_TRUE(allEnded) << "a program the server started outlived it";
  EXPECT_TRUE(appFolders().empty());
  if (!allEnded) {
    // Left behind, the stand-in would run for ever (and hold whatever the test inherited).
    std::ifstream pids(temp_ / "programs" / "pids");
    for (pid_t pid; pids >> pid;) ::kill(pid, SIGKILL);
  }
}

}  // namespace
}  // namespace vantrel
