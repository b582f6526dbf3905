/*
 * Checks what a server start derives from plain inputs: its log line, its folder names and whether
 * its arguments ask for the server role. Times are passed in as fixed time points, so no result
 * depends on the clock. The log line is in local time, so its test swaps TZ around each
 * expectation.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "shell/app_folders.h"
#include "shell/server_role.h"

namespace vantrel {
namespace {

using namespace std::chrono;

// Sets TZ for the life of the object.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    // The old value is copied before setenv runs, because the pointer from getenv may not survive
    // a change to that variable.
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~TimeZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  // Empty when TZ was not set at all, which differs from being set to an empty string; the
  // destructor then removes the variable.
  std::optional<std::string> old_;
};

TEST(StartupLogLine, LocalTimeThenNameVersionAndAddress) {
  // 2026-01-02 03:04:05.9 UTC
  const system_clock::time_point when = sys_days{year{2026} / 1 / 2} + 3h + 4min + 5s + 900ms;
  {
    TimeZone utc("UTC");
    EXPECT_EQ(startupLogLine(when, "http://127.0.0.1:17891"),
              "2026/01/02 03:04:05 Vantrel 0.3.6-mvp running at http://127.0.0.1:17891");
  }
  {
    // POSIX zone strings count hours west of UTC, so CST-8 lies east: 03:04 becomes 11:04. XST+5
    // below gives 22:04 on the previous day.
    TimeZone shanghai("CST-8");
    EXPECT_EQ(startupLogLine(when, "http://127.0.0.1:17891"),
              "2026/01/02 11:04:05 Vantrel 0.3.6-mvp running at http://127.0.0.1:17891");
  }
  {
    TimeZone west("XST+5");  // the date goes back a day
    EXPECT_EQ(startupLogLine(when, "http://127.0.0.1:17891"),
              "2026/01/01 22:04:05 Vantrel 0.3.6-mvp running at http://127.0.0.1:17891");
  }
}

TEST(AppFolders, NamedByStartTimeAndProcessId) {
  // The folder name carries the full nanosecond count, so this needs a system_clock that ticks in
  // nanoseconds; a coarser one would not compile here.
  const system_clock::time_point when{nanoseconds(1765767600123456789)};
  EXPECT_EQ(runDirFor("/tmp", when), std::filesystem::path("/tmp/Vantrel/run-1765767600123456789"));
  EXPECT_EQ(edgeProfileDirFor("/var/tmp", 4242),
            std::filesystem::path("/var/tmp/Vantrel/edge-profile-4242"));
}

TEST(IsServerRole, OnlyExactlyElevatedAsFirstArgument) {
  const struct {
    std::vector<const char*> argv;
    bool server;
  } cases[] = {
      {{"vantrel"}, false},
      {{"vantrel", "--elevated"}, true},
      {{"vantrel", "--elevated", "extra"}, true},
      {{"vantrel", "--Elevated"}, false},
      {{"vantrel", "--elevated "}, false},
      {{"vantrel", "-elevated"}, false},
      {{"vantrel", "x", "--elevated"}, false},
      {{"vantrel", ""}, false},
  };
  for (const auto& c : cases) {
    // The vector has no null pointer after its last argument, so isServerRole must rely on the
    // count.
    EXPECT_EQ(isServerRole(static_cast<int>(c.argv.size()), c.argv.data()), c.server)
        << (c.argv.size() > 1 ? c.argv[1] : "(none)");
  }
}

}  // namespace
}  // namespace vantrel
