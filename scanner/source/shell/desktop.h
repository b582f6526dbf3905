#pragma once
// What the app window needs from the desktop it runs on: finding and raising the window,
// finding the browser, and starting programs. desktop_linux.cpp and desktop_windows.cpp
// implement it; everything that decides when to look, launch or give up is shared
// (app_window.h, single_instance.h).
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"

namespace vantrel::desktop {

// Whether a visible top-level window whose title (1 to 1024 UTF-16 units) contains the display
// name exists. With `activate`, that window is also restored and brought to the front. A
// desktop that cannot be reached counts as no window.
bool findAppWindow(bool activate);

// The browser that shows the app window: its full path, or "" when there is none.
std::string findBrowser();

// Arguments this platform's browser needs on top of the shared lists to start at all (empty
// when it needs none). They go after the shared ones.
std::vector<std::string> browserStartArguments();

// A program started by startWaitedProgram. A task of its own waits for it to end.
class StartedProgram {
 public:
  virtual ~StartedProgram() = default;
  virtual bool ended() = 0;
  // Ends the program unless it has ended already: asks it to close, forces it once `grace` has
  // passed, and returns only when it has ended.
  virtual void end(std::chrono::milliseconds grace) = 0;
};

// Starts `program` directly (no shell) with `arguments`; a task of its own waits for it to end
// and does nothing else.
Result<std::shared_ptr<StartedProgram>> startWaitedProgram(
    const std::string& program, const std::vector<std::string>& arguments);

// Starts `program` directly with `arguments`, detached from this process: nothing waits for
// it, and it outlives this process and its terminal.
Status startDetachedProgram(const std::string& program, const std::vector<std::string>& arguments);

// The system temporary folder of the current user.
std::filesystem::path systemTempFolder();

// The id of this process, as used in folder names.
long currentProcessId();

}  // namespace vantrel::desktop
