// The app window under X11: a search of the top-level windows (and the client windows that
// window managers put inside their frames) for a title that contains the display name.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/app.h"
#include "common/text.h"
#include "shell/x11_window_search.h"

namespace vantrel {
namespace {

constexpr std::size_t longestTitle = 1024;  // UTF-16 units
// A title of more bytes than this has more than longestTitle UTF-16 units whatever it holds
// (no character takes more than 3 bytes per unit), so nothing beyond is fetched.
constexpr long titleFetchLongs = 1024;  // 4096 bytes
constexpr long wmStateNormal = 1;
constexpr long wmStateIconic = 3;
// _NET_ACTIVE_WINDOW source indication: a request on the user's behalf, which window
// managers honour even when they refuse focus stealing by applications.
constexpr long activationFromUser = 2;

// Xlib's default handler ends the process on any protocol error, and a window may vanish
// between listing it and reading its title; a failed call already reports itself.
int ignoreXError(Display*, XErrorEvent*) {
  return 0;
}

void prepareXlib() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The watcher and show tasks search at the same time, each on a connection of its own.
    XInitThreads();
    XSetErrorHandler(ignoreXError);
  });
}

// One connection per search: closing it frees everything the server holds for it.
class XConnection {
 public:
  XConnection() : display_(XOpenDisplay(nullptr)) {}
  ~XConnection() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;
  Display* get() const { return display_; }

 private:
  Display* display_;
};

template <class T>
struct XFreeDeleter {
  void operator()(T* p) const {
    if (p != nullptr) XFree(p);
  }
};

struct Atoms {
  Atom netWmName, utf8String, wmState, netClientList, netSupportingWmCheck, netActiveWindow;

  explicit Atoms(Display* display) {
    std::array<char*, 6> names = {const_cast<char*>("_NET_WM_NAME"),
                                  const_cast<char*>("UTF8_STRING"),
                                  const_cast<char*>("WM_STATE"),
                                  const_cast<char*>("_NET_CLIENT_LIST"),
                                  const_cast<char*>("_NET_SUPPORTING_WM_CHECK"),
                                  const_cast<char*>("_NET_ACTIVE_WINDOW")};
    std::array<Atom, 6> atoms{};
    XInternAtoms(display, names.data(), static_cast<int>(names.size()), False, atoms.data());
    netWmName = atoms[0];
    utf8String = atoms[1];
    wmState = atoms[2];
    netClientList = atoms[3];
    netSupportingWmCheck = atoms[4];
    netActiveWindow = atoms[5];
  }
};

struct Property {
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long bytesAfter = 0;
  std::unique_ptr<unsigned char, XFreeDeleter<unsigned char>> data;

  // Format 32 items arrive as longs, whatever the width of the wire value.
  long longAt(unsigned long i) const { return reinterpret_cast<const long*>(data.get())[i]; }
};

std::optional<Property> readProperty(Display* display, Window window, Atom name, long longs) {
  Property p;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(display, window, name, 0, longs, False, AnyPropertyType,
                                        &p.type, &p.format, &p.items, &p.bytesAfter, &data);
  p.data.reset(data);
  if (status != Success || p.type == None || p.data == nullptr) return std::nullopt;
  return p;
}

std::vector<Window> windowList(const Property& p) {
  std::vector<Window> windows;
  if (p.format != 32 || p.type != XA_WINDOW) return windows;
  for (unsigned long i = 0; i < p.items; ++i) windows.push_back(static_cast<Window>(p.longAt(i)));
  return windows;
}

std::string latin1ToUtf8(std::string_view bytes) {
  std::string text;
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      text.push_back(static_cast<char>(c));
    } else {
      text.push_back(static_cast<char>(0xC0 | (c >> 6)));
      text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return text;
}

// The window's title as UTF-8: _NET_WM_NAME, else WM_NAME; cut at a zero byte. Nothing when
// it has none or it is too long to be considered.
std::optional<std::string> windowTitle(Display* display, Window window, const Atoms& atoms) {
  std::optional<Property> p = readProperty(display, window, atoms.netWmName, titleFetchLongs);
  if (!p || p->format != 8 || p->items == 0)
    p = readProperty(display, window, XA_WM_NAME, titleFetchLongs);
  if (!p || p->format != 8 || p->bytesAfter != 0) return std::nullopt;
  std::string_view bytes(reinterpret_cast<const char*>(p->data.get()), p->items);
  bytes = bytes.substr(0, bytes.find('\0'));
  // WM_NAME of type STRING is Latin-1; the other encodings keep ASCII as it is, which is all the
  // display name needs.
  return p->type == XA_STRING ? latin1ToUtf8(bytes) : std::string(bytes);
}

bool titleMatches(const std::string& title) {
  const std::size_t units = utf8ToUtf16(title).size();
  return units >= 1 && units <= longestTitle && title.find(displayName) != std::string::npos;
}

// Shown on the screen, or minimised: an iconified window is unmapped under X11 but still
// counts, as a minimised window does on other desktops.
bool isVisible(Display* display, Window window, const Atoms& atoms) {
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display, window, &attributes) == 0) return false;
  if (attributes.map_state == IsViewable) return true;
  std::optional<Property> state = readProperty(display, window, atoms.wmState, 2);
  if (!state || state->format != 32 || state->items < 1) return false;
  const long value = state->longAt(0);
  return value == wmStateNormal || value == wmStateIconic;
}

bool isAppWindow(Display* display, Window window, const Atoms& atoms) {
  if (!isVisible(display, window, atoms)) return false;
  const std::optional<std::string> title = windowTitle(display, window, atoms);
  return title && titleMatches(*title);
}

// A window manager runs when the root names a check window that names itself.
bool windowManagerRuns(Display* display, Window root, const Atoms& atoms) {
  const std::optional<Property> onRoot = readProperty(display, root, atoms.netSupportingWmCheck, 1);
  if (!onRoot) return false;
  const std::vector<Window> check = windowList(*onRoot);
  if (check.size() != 1) return false;
  const std::optional<Property> onCheck =
      readProperty(display, check[0], atoms.netSupportingWmCheck, 1);
  return onCheck && windowList(*onCheck) == check;
}

std::vector<Window> childrenOf(Display* display, Window window) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return {};
  std::unique_ptr<Window, XFreeDeleter<Window>> owned(children);
  // Top of the stacking order first.
  return std::vector<Window>(std::make_reverse_iterator(children + count),
                             std::make_reverse_iterator(children));
}

// The managed client windows when a window manager lists them, then the top-level windows and,
// below each, the client windows that reparenting window managers put inside their frames.
std::optional<Window> findWindow(Display* display, Window root, const Atoms& atoms, bool wmRuns) {
  if (wmRuns) {
    if (std::optional<Property> list = readProperty(display, root, atoms.netClientList, 65536)) {
      for (Window window : windowList(*list)) {
        if (isAppWindow(display, window, atoms)) return window;
      }
    }
  }
  for (Window top : childrenOf(display, root)) {
    if (isAppWindow(display, top, atoms)) return top;
    for (Window client : childrenOf(display, top)) {
      if (isAppWindow(display, client, atoms)) return client;
    }
  }
  return std::nullopt;
}

void activate(Display* display, Window root, Window window, const Atoms& atoms, bool wmRuns) {
  // Mapping restores an iconified window; raising brings it to the top.
  XMapRaised(display, window);
  if (wmRuns) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = atoms.netActiveWindow;
    event.xclient.format = 32;
    event.xclient.data.l[0] = activationFromUser;
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  } else {
    XSync(display, False);
    XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
  }
  XSync(display, False);
}

}  // namespace

bool findX11AppWindow(bool activateIt) {
  prepareXlib();
  XConnection connection;
  Display* display = connection.get();
  if (display == nullptr) return false;
  const Atoms atoms(display);
  const Window root = DefaultRootWindow(display);
  const bool wmRuns = windowManagerRuns(display, root, atoms);
  const std::optional<Window> window = findWindow(display, root, atoms, wmRuns);
  if (!window) return false;
  if (activateIt) activate(display, root, *window, atoms, wmRuns);
  return true;
}

}  // namespace vantrel
