#include "platform/gtk/x11_window_search.h"

#include <gdk/gdkx.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "platform/gtk/instance_marker.h"

namespace tarvik {

namespace x11 {

// One 32-bit property of a window, as Xlib hands them: a list of longs.
std::vector<unsigned long> WindowProperty(Display* x, unsigned long window, unsigned long property,
                                          unsigned long type) {
  Atom actualType = None;
  int actualFormat = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> values;
  if (XGetWindowProperty(x, window, property, 0, 4096, False, type, &actualType, &actualFormat, &count, &remaining,
                         &data) == Success &&
      actualType == type && actualFormat == 32 && data) {
    const auto* longs = reinterpret_cast<const unsigned long*>(data);
    values.assign(longs, longs + count);
  }
  if (data) XFree(data);
  return values;
}

std::string WindowText(Display* x, unsigned long window, unsigned long property, unsigned long type) {
  Atom actualType = None;
  int actualFormat = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  std::string text;
  // A program path is at most PATH_MAX bytes; 4096 four-byte units leave room to spare.
  if (XGetWindowProperty(x, window, property, 0, 4096, False, type, &actualType, &actualFormat, &count, &remaining,
                         &data) == Success &&
      actualType == type && actualFormat == 8 && data) {
    text.assign(reinterpret_cast<const char*>(data), count);
  }
  if (data) XFree(data);
  return text;
}

std::vector<unsigned long> ChildrenOf(Display* x, unsigned long window) {
  Window root = None;
  Window parent = None;
  Window* children = nullptr;
  unsigned int count = 0;
  std::vector<Window> result;
  if (XQueryTree(x, window, &root, &parent, &children, &count) && children) {
    result.assign(children, children + count);
  }
  if (children) XFree(children);
  return result;
}

bool IsShownTopLevel(Display* x, unsigned long window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(x, window, &attributes)) return false;
  return !attributes.override_redirect && attributes.map_state == IsViewable;
}

// The top-level windows: the window manager's list of the windows it
// manages where it keeps one, else the root's children (the windows
// themselves without a window manager, its frames with one) and their
// children (the windows inside those frames).
std::vector<unsigned long> TopLevelWindows(Display* x) {
  const Window root = DefaultRootWindow(x);
  std::vector<Window> windows =
      WindowProperty(x, root, XInternAtom(x, "_NET_CLIENT_LIST", False), XA_WINDOW);
  if (!windows.empty()) return windows;

  for (Window child : ChildrenOf(x, root)) {
    if (IsShownTopLevel(x, child)) windows.push_back(child);
    for (Window grandchild : ChildrenOf(x, child)) {
      if (IsShownTopLevel(x, grandchild)) windows.push_back(grandchild);
    }
  }
  return windows;
}

}  // namespace x11

namespace {

constexpr const char* kProgramPathProperty = "_TARVIK_PROGRAM_PATH";

// The program file that the process showing `window` was started from. A
// copy of Tarvik records it on its window itself, so it stays right after
// the file has been replaced (an upgrade), when the system's own record
// names the old file as deleted. Windows without the record are asked about
// through the system's.
std::string ProgramPathOfWindow(Display* x, Window window, long pid) {
  const Atom property = XInternAtom(x, kProgramPathProperty, False);
  const Atom utf8 = XInternAtom(x, "UTF8_STRING", False);
  Atom actualType = None;
  int actualFormat = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  const bool recorded = XGetWindowProperty(x, window, property, 0, 0, False, AnyPropertyType, &actualType,
                                           &actualFormat, &count, &remaining, &data) == Success &&
                        actualType != None;
  if (data) XFree(data);
  if (recorded) return x11::WindowText(x, window, property, utf8);
  return ProgramFilePathOf(pid);
}

// A time stamp from the X server: the time of a change of a property of a
// window of this process's own, here a change that appends nothing.
Time ServerTime(Display* x) {
  XSetWindowAttributes attributes{};
  attributes.event_mask = PropertyChangeMask;
  attributes.override_redirect = True;
  const Window window = XCreateWindow(x, DefaultRootWindow(x), -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent,
                                      CWEventMask | CWOverrideRedirect, &attributes);
  const Atom property = XInternAtom(x, "_TARVIK_TIME_STAMP", False);
  const unsigned char nothing = 0;
  XChangeProperty(x, window, property, XA_STRING, 8, PropModeAppend, &nothing, 0);
  XEvent event;
  XWindowEvent(x, window, PropertyChangeMask, &event);
  XDestroyWindow(x, window);
  return event.xproperty.time;
}

}  // namespace

void RecordProgramPath(GdkWindow* window, std::string_view programPath) {
  if (!window || !GDK_IS_X11_WINDOW(window) || programPath.empty()) return;
  Display* x = GDK_WINDOW_XDISPLAY(window);
  XChangeProperty(x, GDK_WINDOW_XID(window), XInternAtom(x, kProgramPathProperty, False),
                  XInternAtom(x, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(programPath.data()), static_cast<int>(programPath.size()));
}

unsigned long RaiseTime(GdkDisplay* display) {
  // The time of the launch that started this process, when the desktop
  // passed one in DESKTOP_STARTUP_ID; GDK has read it from there.
  if (const guint32 launched = gdk_x11_display_get_user_time(display)) return launched;
  return ServerTime(gdk_x11_display_get_xdisplay(display));
}

ProgramWindows FindProgramWindows(GdkDisplay* display, std::string_view programPath) {
  Display* x = gdk_x11_display_get_xdisplay(display);
  const Atom pidAtom = XInternAtom(x, "_NET_WM_PID", False);
  const long ownPid = static_cast<long>(getpid());
  ProgramWindows found;

  // Windows may vanish while they are looked at; what fails then is skipped.
  gdk_x11_display_error_trap_push(display);
  const std::vector<Window> windows = x11::TopLevelWindows(x);
  for (Window window : windows) {
    const std::vector<unsigned long> pid = x11::WindowProperty(x, window, pidAtom, XA_CARDINAL);
    if (pid.empty() || static_cast<long>(pid[0]) == ownPid) continue;
    Window owner = None;
    if (XGetTransientForHint(x, window, &owner) && owner != None) continue;
    if (ProgramPathOfWindow(x, window, static_cast<long>(pid[0])) != programPath) continue;
    found.main = window;
    break;
  }
  if (found.main) {
    for (Window window : windows) {
      Window owner = None;
      if (window != found.main && XGetTransientForHint(x, window, &owner) && owner == found.main) {
        found.owned.push_back(window);
      }
    }
  }
  gdk_x11_display_error_trap_pop_ignored(display);
  return found;
}

void BringToForeground(GdkDisplay* display, const ProgramWindows& windows) {
  if (!windows.main) return;
  Display* x = gdk_x11_display_get_xdisplay(display);
  GdkScreen* screen = gdk_display_get_default_screen(display);
  const bool windowManagerActivates =
      gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_ACTIVE_WINDOW"));

  std::vector<Window> order{windows.main};
  order.insert(order.end(), windows.owned.begin(), windows.owned.end());

  // A window manager takes a request without a real time stamp for a buggy
  // client's, and the server ignores a focus change that is older than the
  // last one.
  const Time timeStamp = windowManagerActivates ? RaiseTime(display) : ServerTime(x);
  gdk_x11_display_error_trap_push(display);
  for (Window window : order) {
    if (windowManagerActivates) {
      // Asks the window manager, with _NET_ACTIVE_WINDOW, to activate it.
      if (GdkWindow* foreign = gdk_x11_window_foreign_new_for_display(display, window)) {
        gdk_window_focus(foreign, static_cast<guint32>(timeStamp));
        g_object_unref(foreign);
      }
    } else {
      XRaiseWindow(x, window);
      XSetInputFocus(x, window, RevertToParent, timeStamp);
    }
  }
  XSync(x, False);
  gdk_x11_display_error_trap_pop_ignored(display);
}

}  // namespace tarvik
