#pragma once
// The app window: the page shown in a browser window in application mode, launched by the
// server, found again by its title, and watched so that closing it ends the server.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/desktop.h"

namespace vantrel {

inline constexpr std::chrono::milliseconds launchInterval{1200};
inline constexpr std::chrono::milliseconds watchInterval{750};
inline constexpr std::chrono::seconds firstSightingDeadline{25};
inline constexpr std::chrono::milliseconds missingLimit{2500};
// How long a browser that is ended may take to close by itself before it is forced.
inline constexpr std::chrono::seconds browserEndGrace{3};

// Shows the app window if it exists, else launches one unless the server launched one less
// than launchInterval ago. Safe to call from several tasks at once.
void showOrLaunchAppWindow(std::string_view url);

// Starts the server's browser window for `url` and a task that waits for it; tells the user
// when no browser is found or it cannot be started.
void launchAppWindow(std::string_view url);

// Starts a browser window for `url` with a fresh profile of its own, for a process that found
// a running server that could not show its window itself. Silent on failure.
void launchDetachedAppWindow(std::string_view url);

// Ends the server's window launches for good, once serving has failed: no launch starts after
// this returns, a launch under way is let finish first, and every browser the server started
// is ended and waited for, so that nothing uses the server's folders once they are removed.
void endAppWindows();

// The watcher task of the server: ends the process with status 0 once the app window has been
// missing for missingLimit, or stops when no window appeared within firstSightingDeadline.
void appWindowLifecycleWatcher();

// The browser arguments of the server's window and of a wake window, in order.
std::vector<std::string> serverWindowArguments(std::string_view url, std::string_view profileDir);
std::vector<std::string> wakeWindowArguments(std::string_view url, std::string_view profileDir);

// Keeps launches at least launchInterval apart; the zero time counts as long ago.
class LaunchThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  // True (and the launch time noted) when a launch may happen at `now`.
  bool tryLaunch(Clock::time_point now);

 private:
  std::mutex mutex_;  // launchMu
  Clock::time_point lastLaunch_{};
  bool launched_ = false;
};

// The browsers the server starts for its window, and the end of all launches.
class ServerBrowsers {
 public:
  // One launch: holds the launches' lock from begin() to its end, so end() waits for it.
  class Launch {
   public:
    explicit operator bool() const { return lock_.owns_lock(); }
    // The browser this launch started; end() will end it if it still runs.
    void keep(std::shared_ptr<desktop::StartedProgram> browser);

   private:
    friend class ServerBrowsers;
    Launch(ServerBrowsers& owner, std::unique_lock<std::mutex> lock);
    ServerBrowsers* owner_;
    std::unique_lock<std::mutex> lock_;
  };

  // A launch, or an empty one (false) once end() has been called.
  Launch begin();
  // After this, begin() gives only empty launches; every browser kept is ended with `grace`
  // and waited for.
  void end(std::chrono::milliseconds grace);

 private:
  std::mutex mutex_;
  bool ended_ = false;
  std::vector<std::shared_ptr<desktop::StartedProgram>> browsers_;
};

// The watcher's decisions, one look at a time.
class WindowWatch {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Next { keepWatching, stopWatching, endProcess };

  explicit WindowWatch(Clock::time_point start) : deadline_(start + firstSightingDeadline) {}
  Next afterLook(Clock::time_point now, bool found);

 private:
  Clock::time_point deadline_;
  bool seen_ = false;
  bool missing_ = false;
  Clock::time_point missingSince_{};
};

}  // namespace vantrel
