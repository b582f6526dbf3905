#pragma once
// What the application shell needs from the operating system and the desktop, in one small
// seam. platform_windows.cpp implements it with the Windows shell (message boxes, the consent
// prompt, the Edge app window); platform_linux.cpp does what Linux can do today and says so
// where it cannot.
#include <string_view>

#include "common/error.h"

namespace vantrel {

// Platform part of process initialisation, done once before the role is chosen (Windows:
// creates the lazily bound DeviceIoControl entry).
void initPlatform();

// Shows `text` to the user under `caption` and returns once the user has seen it. Windows: a
// message box with an information icon. Linux: "caption: text" on the standard error stream.
void showMessage(std::string_view caption, std::string_view text);

// Starts the server role ("--elevated") with administrator rights, or gives the reason it
// cannot. Windows: a second copy through the consent prompt, not waited for. Linux: when the
// process already runs as root it becomes the server role in place and the call does not
// return; otherwise the error says to start it as root.
Status elevate();

// True when a server of this system already answers on serviceAddr and has been asked to show
// its window. Linux: the single-instance wake is not there yet, so always false.
bool wakeExistingInstance();

// Brings the app window to the front, or opens one for `url`. Linux: no app window yet; the
// page is opened by hand in a browser, so this does nothing.
void showOrLaunchAppWindow(std::string_view url);

// Watches the app window and ends the process once it has been closed. Linux: with no window
// to watch it returns at once and the server goes on serving.
void appWindowLifecycleWatcher();

}  // namespace vantrel
