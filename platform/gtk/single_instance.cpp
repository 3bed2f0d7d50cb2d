#include "platform/gtk/single_instance.h"

#include <fcntl.h>
#include <gdk/gdkx.h>
#include <limits.h>
#include <sys/file.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace tarvik {

namespace {

constexpr std::string_view kMarkerPrefix = "tarvik-instance-";
constexpr std::string_view kMarkerSuffix = ".lock";
// Beside the marker: taken for the moment of the claim, so that two copies
// starting together cannot both see a free marker.
constexpr std::string_view kGuardSuffix = ".guard";

std::string ReadLink(const std::string& link) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t length = readlink(link.c_str(), target.data(), target.size());
    if (length < 0) return {};
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

std::string WithForwardSlashes(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

std::string RuntimeDirectory() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime && *runtime ? runtime : "/tmp";
}

// FNV-1a: small, and the same in every build, which the name needs.
std::uint64_t HashOf(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

// The marker's file name without its suffix, short enough for either suffix.
std::string MarkerBaseName(std::string_view programPath) {
  std::string escaped;
  for (char c : programPath) {
    if (c == '%') {
      escaped += "%25";
    } else if (c == '/') {
      escaped += "%2F";
    } else {
      escaped += c;
    }
  }
  std::string name = std::string(kMarkerPrefix) + escaped;
  const std::size_t limit = NAME_MAX - std::max(kMarkerSuffix.size(), kGuardSuffix.size());
  if (name.size() <= limit) return name;

  // Keep the end of the path, which tells programs apart best, and let the
  // hash of the whole path tell apart the rest.
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(HashOf(programPath)));
  const std::size_t keep = limit - kMarkerPrefix.size() - 1 - 16;
  return std::string(kMarkerPrefix) + escaped.substr(escaped.size() - keep) + "-" + hash;
}

int OpenLockFile(const std::string& path) {
  int fd;
  do {
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int Flock(int fd, int operation) {
  int result;
  do {
    result = flock(fd, operation);
  } while (result < 0 && errno == EINTR);
  return result;
}

// One 32-bit property of a window, as Xlib hands them: a list of longs.
std::vector<unsigned long> WindowProperty(Display* x, Window window, Atom property, Atom type) {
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

std::vector<Window> ChildrenOf(Display* x, Window window) {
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

bool IsShownTopLevel(Display* x, Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(x, window, &attributes)) return false;
  return !attributes.override_redirect && attributes.map_state == IsViewable;
}

// The top-level windows: the window manager's list of the windows it
// manages where it keeps one, else the root's children (the windows
// themselves without a window manager, its frames with one) and their
// children (the windows inside those frames).
std::vector<Window> TopLevelWindows(Display* x) {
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

}  // namespace

std::string ProgramFilePath() { return WithForwardSlashes(ReadLink("/proc/self/exe")); }

std::string ProgramFilePathOf(long pid) {
  if (pid <= 0) return {};
  return WithForwardSlashes(ReadLink("/proc/" + std::to_string(pid) + "/exe"));
}

std::string InstanceMarkerPath(std::string_view programPath) {
  return RuntimeDirectory() + "/" + MarkerBaseName(programPath) + std::string(kMarkerSuffix);
}

InstanceMarker::InstanceMarker(std::string_view programPath) : path_(InstanceMarkerPath(programPath)) {}

InstanceMarker::~InstanceMarker() {
  if (fd_ >= 0) close(fd_);
}

bool InstanceMarker::Open() {
  if (fd_ < 0) fd_ = OpenLockFile(path_);
  return fd_ >= 0;
}

InstanceMarker::Claim InstanceMarker::ClaimFirst() {
  if (held_) return Claim::kClaimed;
  if (!Open()) return Claim::kNoMarker;

  const std::string guardPath = path_.substr(0, path_.size() - kMarkerSuffix.size()) + std::string(kGuardSuffix);
  const int guard = OpenLockFile(guardPath);
  if (guard >= 0) Flock(guard, LOCK_EX);

  Claim claim = Claim::kHeldByAnother;
  if (Flock(fd_, LOCK_EX | LOCK_NB) == 0) {
    // Nobody holds it. Other copies must be able to join later, so keep it
    // shared; the guard keeps anyone from testing it in between.
    if (Flock(fd_, LOCK_SH) == 0) {
      held_ = true;
      claim = Claim::kClaimed;
    } else {
      claim = Claim::kNoMarker;
    }
  } else if (errno != EWOULDBLOCK) {
    claim = Claim::kNoMarker;
  }

  if (guard >= 0) close(guard);
  return claim;
}

bool InstanceMarker::Hold() {
  if (held_) return true;
  if (!Open()) return false;
  held_ = Flock(fd_, LOCK_SH) == 0;
  return held_;
}

ProgramWindows FindProgramWindows(GdkDisplay* display, std::string_view programPath) {
  Display* x = gdk_x11_display_get_xdisplay(display);
  const Atom pidAtom = XInternAtom(x, "_NET_WM_PID", False);
  const long ownPid = static_cast<long>(getpid());
  ProgramWindows found;

  // Windows may vanish while they are looked at; what fails then is skipped.
  gdk_x11_display_error_trap_push(display);
  const std::vector<Window> windows = TopLevelWindows(x);
  for (Window window : windows) {
    const std::vector<unsigned long> pid = WindowProperty(x, window, pidAtom, XA_CARDINAL);
    if (pid.empty() || static_cast<long>(pid[0]) == ownPid) continue;
    Window owner = None;
    if (XGetTransientForHint(x, window, &owner) && owner != None) continue;
    if (ProgramFilePathOf(static_cast<long>(pid[0])) != programPath) continue;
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

  gdk_x11_display_error_trap_push(display);
  for (Window window : order) {
    if (windowManagerActivates) {
      // Asks the window manager, with _NET_ACTIVE_WINDOW, to activate it.
      if (GdkWindow* foreign = gdk_x11_window_foreign_new_for_display(display, window)) {
        gdk_window_focus(foreign, GDK_CURRENT_TIME);
        g_object_unref(foreign);
      }
    } else {
      XRaiseWindow(x, window);
      XSetInputFocus(x, window, RevertToParent, CurrentTime);
    }
  }
  XSync(x, False);
  gdk_x11_display_error_trap_pop_ignored(display);
}

InstanceCheck CheckSingleInstance(GdkDisplay* display, std::string_view programPath, InstanceMarker& marker,
                                  const InstanceSearch& search) {
  if (marker.ClaimFirst() != InstanceMarker::Claim::kHeldByAnother) return InstanceCheck::kFirstCopy;

  for (int attempt = 0; attempt < search.attempts; ++attempt) {
    const ProgramWindows windows = FindProgramWindows(display, programPath);
    if (windows.main) {
      BringToForeground(display, windows);
      return InstanceCheck::kOtherRaised;
    }
    std::this_thread::sleep_for(search.pause);
  }
  marker.Hold();
  return InstanceCheck::kSecondCopy;
}

}  // namespace tarvik
