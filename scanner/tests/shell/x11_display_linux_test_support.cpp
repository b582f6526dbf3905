/*
 * Starts a private Xvfb server and acts as a plain client on it, so window code can run against
 * real X without a desktop. The server has to be up first: its constructor puts the display number
 * into DISPLAY, which XOpenDisplay then reads. The client's methods that change windows or
 * properties end in XSync, so the server has handled the requests before another connection looks.
 * Counting and closing share a two-level walk of the window tree and a title reader.
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "x11_display.h"

namespace vantrel::test {
namespace {

Atom atom(Display* display, const char* name) {
  return XInternAtom(display, name, False);
}

// Joins _NET_WM_NAME and WM_NAME into one string, so a substring search matches a name in either:
// "Other" and "Vantrel" give "OtherVantrel". A missing property adds nothing.
std::string titleOf(Display* display, Window window) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  for (Atom name : {atom(display, "_NET_WM_NAME"), static_cast<Atom>(XA_WM_NAME)}) {
    // The length 4096 is in 32-bit units, so up to 16 KiB of each title is read. AnyPropertyType
    // accepts both UTF8_STRING and STRING.
    if (XGetWindowProperty(display, window, name, 0, 4096, False, AnyPropertyType, &type, &format,
                           &items, &after, &data) == Success &&
        data != nullptr) {
      title += std::string(reinterpret_cast<char*>(data), items);
    }
    if (data != nullptr) XFree(data);
    // Cleared so that a failed second query cannot leave the freed pointer to be read again.
    data = nullptr;
  }
  return title;
}

// Visits the root's children and their direct children, which covers a client window inside a
// window manager's frame but nothing deeper. The lists come from Xlib and are released with XFree.
template <class Visit>
void forEachWindowTwoLevels(Display* display, Visit visit) {
  Window root = 0, parent = 0, *tops = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &tops, &count)) return;
  for (unsigned int i = 0; i < count; ++i) {
    visit(tops[i]);
    Window* children = nullptr;
    unsigned int childCount = 0;
    if (XQueryTree(display, tops[i], &root, &parent, &children, &childCount)) {
      for (unsigned int j = 0; j < childCount; ++j) visit(children[j]);
      if (children != nullptr) XFree(children);
    }
  }
  if (tops != nullptr) XFree(tops);
}

}  // namespace

// The child inherits the pipe's write end, and -displayfd makes the server pick a free display and
// write its number and a newline there once it is ready. Waiting for that line therefore also
// waits for start-up. On failure pid_ stays -1 and running() is false.
Xvfb::Xvfb() {
  int fds[2];
  if (::pipe(fds) != 0) return;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    const int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, STDOUT_FILENO);
    ::dup2(devnull, STDERR_FILENO);
    // -noreset: by default the server resets when its last client leaves, and a client that
    // connects during the reset is refused; the window searches connect and leave many times a
    // second while a browser starts.
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten",
             "tcp", "-noreset", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return;
  }
  std::string number;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
  ::close(fds[0]);
  // End of file without a digit means the child ended first, for instance because Xvfb could not
  // be executed. It is reaped here, since the destructor skips a pid_ of -1.
  if (number.empty()) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    return;
  }
  pid_ = pid;
  display_ = ":" + number;
  ::setenv("DISPLAY", display_.c_str(), 1);
}

Xvfb::~Xvfb() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

XClient::XClient() : display_(XOpenDisplay(nullptr)) {}

// A failed connection leaves a null pointer, which XCloseDisplay must not get. The other methods
// do not test for it, so callers check connected() first.
XClient::~XClient() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

unsigned long XClient::createWindow(const WindowSpec& wanted) {
  const Window parent = wanted.parent != 0 ? wanted.parent : DefaultRootWindow(display_);
  const Window window = XCreateSimpleWindow(display_, parent, 20, 20, 400, 300, 0, 0, 0xFFFFFF);
  if (wanted.netWmName) {
    XChangeProperty(display_, window, atom(display_, "_NET_WM_NAME"), atom(display_, "UTF8_STRING"),
                    8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(wanted.netWmName->data()),
                    static_cast<int>(wanted.netWmName->size()));
  }
  if (wanted.wmName) {
    XChangeProperty(display_, window, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(wanted.wmName->data()),
                    static_cast<int>(wanted.wmName->size()));
  }
  if (wanted.wmState) {
    // Xlib takes format 32 data as an array of long, even where long has 64 bits. Iconic is sent
    // as {3, 0}, the second value meaning no icon window.
    const long state[2] = {*wanted.wmState, 0};
    const Atom wmState = atom(display_, "WM_STATE");
    XChangeProperty(display_, window, wmState, wmState, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(state), 2);
  }
  Atom deleteWindow = atom(display_, "WM_DELETE_WINDOW");
  XSetWMProtocols(display_, window, &deleteWindow, 1);
  // Mapping comes after the properties, so the window never shows without its title.
  if (wanted.mapped) XMapWindow(display_, window);
  XSync(display_, False);
  return window;
}

void XClient::destroyWindow(unsigned long window) {
  XDestroyWindow(display_, window);
  XSync(display_, False);
}

// IsViewable needs the window and its ancestors to be mapped, so a mapped child of an unmapped
// frame gives false.
bool XClient::isViewable(unsigned long window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(display_, window, &attributes) != 0 &&
         attributes.map_state == IsViewable;
}

unsigned long XClient::focusedWindow() {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display_, &focus, &revert);
  return focus;
}

unsigned long XClient::pretendWindowManager(const std::vector<unsigned long>& clients) {
  const Window root = DefaultRootWindow(display_);
  const Window check = XCreateSimpleWindow(display_, root, 0, 0, 1, 1, 0, 0, 0);
  const Atom supporting = atom(display_, "_NET_SUPPORTING_WM_CHECK");
  // The root names the check window and the check window names itself. Once it is destroyed the
  // root's property points at nothing, which is how a departed window manager can be told from a
  // running one.
  XChangeProperty(display_, root, supporting, XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&check), 1);
  XChangeProperty(display_, check, supporting, XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&check), 1);
  std::vector<Window> list(clients.begin(), clients.end());
  XChangeProperty(display_, root, atom(display_, "_NET_CLIENT_LIST"), XA_WINDOW, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(list.data()),
                  static_cast<int>(list.size()));
  XSync(display_, False);
  return check;
}

int XClient::countViewableAppWindows() {
  int count = 0;
  forEachWindowTwoLevels(display_, [&](Window window) {
    if (isViewable(window) && titleOf(display_, window).find("Vantrel") != std::string::npos) {
      ++count;
    }
  });
  return count;
}

// Returns how many windows were asked, not how many closed: each owner handles the message in its
// own time.
int XClient::closeAppWindows() {
  int count = 0;
  const Atom protocols = atom(display_, "WM_PROTOCOLS");
  const Atom deleteWindow = atom(display_, "WM_DELETE_WINDOW");
  forEachWindowTwoLevels(display_, [&](Window window) {
    if (!isViewable(window) || titleOf(display_, window).find("Vantrel") == std::string::npos) {
      return;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(deleteWindow);
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    XSendEvent(display_, window, False, NoEventMask, &event);
    ++count;
  });
  XSync(display_, False);
  return count;
}

}  // namespace vantrel::test
