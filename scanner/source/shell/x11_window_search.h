#pragma once
// The app window on an X11 display (DISPLAY), kept apart from the rest of the program because
// Xlib's headers define macros (Status, None, True) that clash with ordinary names.

namespace vantrel {

// Whether a visible window whose title contains the display name exists on the display;
// with `activate` it is also restored, raised and given the focus. No display: false.
bool findX11AppWindow(bool activate);

}  // namespace vantrel
