#pragma once
// What the application shell needs from the operating system besides the desktop
// (desktop.h): process set-up, messages to the user and elevation. platform_windows.cpp and
// platform_linux.cpp implement it.
#include <string_view>

#include "common/error.h"

namespace vantrel {

// Platform part of process initialisation, done once before the role is chosen (Windows:
// creates the lazily bound DeviceIoControl entry).
void initPlatform();

// Shows `text` to the user under `caption` and returns once the user has seen it. Windows: a
// message box with an information icon. Linux: "caption: text" on the standard error stream,
// and a desktop dialog (zenity, kdialog or xmessage) when a display and one of them exist.
void showMessage(std::string_view caption, std::string_view text);

// Starts the server role ("--elevated") with administrator rights, or gives the reason it
// cannot; does not wait for it. Windows: a second copy through the consent prompt. Linux: a
// detached copy when already root, else a copy through pkexec (returns once authorisation was
// granted or refused).
Status elevate();

}  // namespace vantrel
