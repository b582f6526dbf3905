// When the server launches a window and when the watcher ends the process, on a clock the
// tests drive; and the browser's command lines.
#include "shell/app_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Next = WindowWatch::Next;

const Clock::time_point t0 = Clock::time_point() + 1000h;

TEST(LaunchThrottle, KeepsLaunchesAtLeastTheIntervalApart) {
  struct Step {
    std::chrono::milliseconds at;
    bool launches;
  };
  const Step steps[] = {
      {0ms, true},      // the first launch is never held back
      {10ms, false},    // a second show request at once
      {1199ms, false},  // just inside the interval
      {1200ms, true},   // the interval has passed
      {1300ms, false},  // counted from the last launch, not the first
      {2400ms, true},
  };
  LaunchThrottle throttle;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.at.count());
    EXPECT_EQ(throttle.tryLaunch(t0 + step.at), step.launches);
  }
}

TEST(LaunchThrottle, FirstLaunchRightAfterClockStart) {
  // The zero time counts as long ago, even when the clock itself has just started.
  LaunchThrottle throttle;
  EXPECT_TRUE(throttle.tryLaunch(Clock::time_point() + 5ms));
}

struct Look {
  std::chrono::milliseconds at;  // since the watcher started
  bool found;
  Next next;
};

void runLooks(const std::vector<Look>& looks) {
  WindowWatch watch(t0);
  for (const Look& look : looks) {
    SCOPED_TRACE(look.at.count());
    EXPECT_EQ(watch.afterLook(t0 + look.at, look.found), look.next);
  }
}

TEST(WindowWatch, EndsOnceTheWindowHasBeenMissingForTheLimit) {
  // Closed between the looks at 1.5 s and 2.25 s: five misses in a row end the process.
  runLooks({{750ms, false, Next::keepWatching},
            {1500ms, true, Next::keepWatching},
            {2250ms, false, Next::keepWatching},
            {3000ms, false, Next::keepWatching},
            {3750ms, false, Next::keepWatching},
            {4500ms, false, Next::keepWatching},
            {5250ms, false, Next::endProcess}});
}

TEST(WindowWatch, ShortAbsenceDoesNotEndIt) {
  // A reload: missing at three looks (1.5 s), then back; the missing time starts afresh.
  runLooks({{750ms, true, Next::keepWatching},
            {1500ms, false, Next::keepWatching},
            {2250ms, false, Next::keepWatching},
            {3000ms, false, Next::keepWatching},
            {3750ms, true, Next::keepWatching},
            {4500ms, false, Next::keepWatching},
            {6999ms, false, Next::keepWatching},
            {7000ms, false, Next::endProcess}});
}

TEST(WindowWatch, GivesUpWhenNoWindowAppearsBeforeTheDeadline) {
  runLooks({{750ms, false, Next::keepWatching},
            {25000ms, false, Next::keepWatching},
            {25001ms, false, Next::stopWatching}});
}

TEST(WindowWatch, DeadlineOnlyMattersBeforeTheFirstSighting) {
  runLooks({{24750ms, true, Next::keepWatching},
            {60000ms, true, Next::keepWatching},
            {60750ms, false, Next::keepWatching},
            {63250ms, false, Next::endProcess}});
}

TEST(BrowserArguments, ServerAndWakeWindowsDifferOnlyInProfileAndComponentUpdates) {
  const std::string url = "http://127.0.0.1:17891";
  EXPECT_EQ(
      serverWindowArguments(url, "/tmp/Vantrel/edge-profile-42"),
      (std::vector<std::string>{
          "--app=http://127.0.0.1:17891", "--user-data-dir=/tmp/Vantrel/edge-profile-42",
          "--no-first-run", "--disable-extensions", "--disable-sync", "--disable-default-apps",
          "--disable-background-mode", "--disable-component-update", "--window-size=1180,820"}));
  EXPECT_EQ(wakeWindowArguments(url, "/tmp/Vantrel/wake-profile-7"),
            (std::vector<std::string>{
                "--app=http://127.0.0.1:17891", "--user-data-dir=/tmp/Vantrel/wake-profile-7",
                "--no-first-run", "--disable-extensions", "--disable-sync",
                "--disable-default-apps", "--disable-background-mode", "--window-size=1180,820"}));
}

}  // namespace
}  // namespace vantrel
