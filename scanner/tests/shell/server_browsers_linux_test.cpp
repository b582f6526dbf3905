// The server's browsers: kept while it launches windows, all ended once serving has failed,
// and no launch after that. Real programs stand in for the browser.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "shell/app_window.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;

// A pipe whose write end the started programs inherit: once each has written its byte it is
// ready, and the read end sees end-of-file only when every one of them has ended.
class LifeLine {
 public:
  LifeLine() {
    if (::pipe(fds_) == 0) ::fcntl(fds_[0], F_SETFD, FD_CLOEXEC);
  }
  ~LifeLine() {
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }

  // A program that signals it is ready (after `setup`) and then runs until it is ended.
  Result<std::shared_ptr<desktop::StartedProgram>> start(const std::string& setup = "") {
    const std::string script =
        setup + "printf r >&" + std::to_string(fds_[1]) + "; exec sleep 600";
    return desktop::startWaitedProgram("/bin/sh", {"-c", script});
  }
  // Waits for one program's byte.
  bool readyOne() {
    char c;
    return ::read(fds_[0], &c, 1) == 1;
  }
  // Only the programs hold the write end from now on.
  void letGo() {
    ::close(fds_[1]);
    fds_[1] = -1;
  }
  // Whether every program that held the write end has ended, without waiting (ready bytes
  // not read yet are passed over).
  bool allEnded() {
    ::fcntl(fds_[0], F_SETFL, O_NONBLOCK);
    char c;
    ssize_t n;
    while ((n = ::read(fds_[0], &c, 1)) > 0) {
    }
    return n == 0;
  }

 private:
  int fds_[2] = {-1, -1};
};

TEST(ServerBrowsers, EndEndsEveryKeptBrowserAndNoLaunchBeginsAfterIt) {
  LifeLine life;
  ServerBrowsers browsers;
  std::vector<std::shared_ptr<desktop::StartedProgram>> started;
  for (int i = 0; i < 2; ++i) {
    auto launch = browsers.begin();
    ASSERT_TRUE(launch);
    auto program = life.start();
    ASSERT_TRUE(program) << program.error().text();
    started.push_back(*program);
    launch.keep(std::move(*program));
  }
  ASSERT_TRUE(life.readyOne() && life.readyOne());
  life.letGo();
  EXPECT_FALSE(life.allEnded());

  browsers.end(10s);
  EXPECT_TRUE(life.allEnded());
  for (const auto& program : started) EXPECT_TRUE(program->ended());
  EXPECT_FALSE(browsers.begin());
  EXPECT_FALSE(browsers.begin()) << "ended for good";
}

TEST(ServerBrowsers, EndWaitsForALaunchUnderWayAndEndsItsBrowser) {
  LifeLine life;
  ServerBrowsers browsers;
  std::jthread ending;
  {
    auto launch = browsers.begin();
    ASSERT_TRUE(launch);
    // Serving fails while this launch is between its decision and its start.
    ending = std::jthread([&] { browsers.end(10s); });
    auto program = life.start();
    ASSERT_TRUE(program) << program.error().text();
    launch.keep(std::move(*program));
  }
  ending.join();
  life.letGo();
  EXPECT_TRUE(life.allEnded());
  EXPECT_FALSE(browsers.begin());
}

TEST(ServerBrowsers, ABrowserThatIgnoresTheRequestToCloseIsForcedAfterTheGrace) {
  LifeLine life;
  ServerBrowsers browsers;
  auto program = life.start("trap '' TERM; ");
  ASSERT_TRUE(program) << program.error().text();
  browsers.begin().keep(*program);
  ASSERT_TRUE(life.readyOne());  // the request to close is ignored from here on
  life.letGo();

  browsers.end(50ms);
  EXPECT_TRUE(life.allEnded());
  EXPECT_TRUE((*program)->ended());
}

}  // namespace
}  // namespace vantrel
