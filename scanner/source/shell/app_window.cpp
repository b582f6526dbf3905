/*
 * Opens the page in a browser window, keeps hold of the browsers it started and watches whether
 * the window is still there. A request to show the window first looks for one, then asks the
 * throttle, then launches under the lock of ServerBrowsers, which endAppWindows uses to shut out
 * further launches. The watcher runs apart from this: it goes by what findAppWindow reports, not
 * by the browser processes. The detached launch uses neither throttle nor lock, and its browser is
 * not kept for ending.
 */
#include "shell/app_window.h"

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "common/app.h"
#include "service/private_dir.h"
#include "shell/app_folders.h"
#include "shell/desktop.h"
#include "shell/platform.h"

namespace vantrel {
namespace {

constexpr std::string_view noBrowserText =
    "无法找到 Microsoft Edge。\n\n检测服务已启动，请在浏览器中打开：\n";
constexpr std::string_view launchFailedText = "应用窗口启动失败：\n\n";
constexpr std::string_view localAddressText = "\n\n本地地址：\n";
constexpr std::string_view windowSize = "--window-size=1180,820";

LaunchThrottle& serverLaunches() {
  static LaunchThrottle throttle;
  return throttle;
}

ServerBrowsers& serverBrowsers() {
  static ServerBrowsers browsers;
  return browsers;
}

// A Chromium browser started on a profile already in use hands the page to the running process and
// exits. A profile folder of its own keeps this window apart from the user's everyday browser.
std::vector<std::string> commonArguments(std::string_view url, std::string_view profileDir) {
  return {"--app=" + std::string(url),
          "--user-data-dir=" + std::string(profileDir),
          "--no-first-run",
          "--disable-extensions",
          "--disable-sync",
          "--disable-default-apps",
          "--disable-background-mode"};
}

std::vector<std::string> withPlatformArguments(std::vector<std::string> arguments) {
  for (std::string& extra : desktop::browserStartArguments()) arguments.push_back(std::move(extra));
  return arguments;
}

// <temp>/Vantrel/wake-profile-<nanoseconds since 1970 UTC>
std::filesystem::path newWakeProfileDir() {
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  return desktop::systemTempFolder() / std::string(displayName) /
         ("wake-profile-" + std::to_string(nanos));
}

}  // namespace

std::vector<std::string> serverWindowArguments(std::string_view url, std::string_view profileDir) {
  std::vector<std::string> arguments = commonArguments(url, profileDir);
  arguments.emplace_back("--disable-component-update");
  arguments.emplace_back(windowSize);
  return arguments;
}

std::vector<std::string> wakeWindowArguments(std::string_view url, std::string_view profileDir) {
  std::vector<std::string> arguments = commonArguments(url, profileDir);
  arguments.emplace_back(windowSize);
  return arguments;
}

bool LaunchThrottle::tryLaunch(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // The flag lets the first launch through even if the steady clock itself is still near zero.
  // After a launch at 0 ms, a call at 1199 ms is refused and one at 1200 ms allowed; a refused
  // call does not move the noted time.
  if (launched_ && now - lastLaunch_ < launchInterval) return false;
  launched_ = true;
  lastLaunch_ = now;
  return true;
}

ServerBrowsers::Launch::Launch(ServerBrowsers& owner, std::unique_lock<std::mutex> lock)
    : owner_(&owner), lock_(std::move(lock)) {}

// Changes the owner's list under the lock this launch holds, so call it only on a launch that
// tests true.
void ServerBrowsers::Launch::keep(std::shared_ptr<desktop::StartedProgram> browser) {
  auto& kept = owner_->browsers_;
  // A long-lived server launches again whenever its window was closed: forget the ended ones.
  std::erase_if(kept, [](const auto& b) { return b->ended(); });
  kept.push_back(std::move(browser));
}

ServerBrowsers::Launch ServerBrowsers::begin() {
  std::unique_lock lock(mutex_);
  // Giving up the lock is what makes the returned launch test false.
  if (ended_) lock.unlock();
  return Launch(*this, std::move(lock));
}

void ServerBrowsers::end(std::chrono::milliseconds grace) {
  std::vector<std::shared_ptr<desktop::StartedProgram>> browsers;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    // Takes the list out under the lock and ends the browsers after releasing it, so a begin()
    // meanwhile gets its empty launch at once instead of waiting out the grace time.
    browsers.swap(browsers_);
  }
  for (const auto& browser : browsers) browser->end(grace);
}

// Once the window has been seen, only an unbroken absence counts, and one sighting resets it. With
// looks 750 ms apart, a window first missed at 0 ms is still waited for at 2250 ms and ends the
// process at 3000 ms, the first look past the limit of 2500 ms. The first-sighting deadline
// matters only while no window has been seen.
WindowWatch::Next WindowWatch::afterLook(Clock::time_point now, bool found) {
  if (found) {
    seen_ = true;
    missing_ = false;
    return Next::keepWatching;
  }
  if (seen_) {
    if (!missing_) {
      missing_ = true;
      missingSince_ = now;
      return Next::keepWatching;
    }
    return now - missingSince_ >= missingLimit ? Next::endProcess : Next::keepWatching;
  }
  return now > deadline_ ? Next::stopWatching : Next::keepWatching;
}

void showOrLaunchAppWindow(std::string_view url) {
  // Looked for before the throttle is asked, so finding a window uses up no launch. When several
  // tasks find none at once, the throttle lets one of them through.
  if (desktop::findAppWindow(true)) return;
  // The launch counts from here even when it then fails.
  if (!serverLaunches().tryLaunch(LaunchThrottle::Clock::now())) return;
  launchAppWindow(url);
}

void launchAppWindow(std::string_view url) {
  std::string failure;
  {
    ServerBrowsers::Launch launch = serverBrowsers().begin();
    // Serving has failed: no window any more, nor a message that the service has started.
    if (!launch) return;
    const std::string browser = desktop::findBrowser();
    if (browser.empty()) {
      failure = std::string(noBrowserText) + std::string(url);
    } else {
      // Checked and set under the launch lock, so two launches cannot both fill it. A path that is
      // already set is used as it stands, and its folder is not created here.
      if (edgeProfileDir().empty()) {
        setEdgeProfileDir(
            edgeProfileDirFor(desktop::systemTempFolder(), desktop::currentProcessId()));
        createPrivateDirectories(edgeProfileDir());
      }
      auto started = desktop::startWaitedProgram(
          browser, withPlatformArguments(serverWindowArguments(url, edgeProfileDir().string())));
      if (started) {
        launch.keep(std::move(*started));
      } else {
        failure = std::string(launchFailedText) + started.error().text() +
                  std::string(localAddressText) + std::string(url);
      }
    }
  }
  // Outside the launch: a message box waits for the user, and ending the launches must not.
  if (!failure.empty()) showMessage(displayName, failure);
}

void endAppWindows() {
  serverBrowsers().end(browserEndGrace);
}

void launchDetachedAppWindow(std::string_view url) {
  const std::string browser = desktop::findBrowser();
  if (browser.empty()) return;
  const std::filesystem::path profileDir = newWakeProfileDir();
  createPrivateDirectories(profileDir);
  (void)desktop::startDetachedProgram(
      browser, withPlatformArguments(wakeWindowArguments(url, profileDir.string())));
}

void appWindowLifecycleWatcher() {
  WindowWatch watch(WindowWatch::Clock::now());
  for (;;) {
    // Sleeps before the first look as well, which gives a window just launched one interval to
    // appear.
    std::this_thread::sleep_for(watchInterval);
    const bool found = desktop::findAppWindow(false);
    switch (watch.afterLook(WindowWatch::Clock::now(), found)) {
      case WindowWatch::Next::keepWatching:
        break;
      case WindowWatch::Next::stopWatching:
        // Ends only the watcher: the server runs on, and closing a window that appears later no
        // longer ends it from here.
        return;
      case WindowWatch::Next::endProcess:
        // Nothing else runs on this way out: the temporary folders stay.
        std::_Exit(0);
    }
  }
}

}  // namespace vantrel
