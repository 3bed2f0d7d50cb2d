/*
 * Drives a program under test from outside: ChildProcess starts and ends it in a process group of
 * its own, XvfbServer provides a private display, and XClient looks at a display and acts on it
 * over a separate X connection. XvfbServer runs its server as a ChildProcess too. Xlib delivers
 * events into one queue per connection; Ping and TakeEvents both empty it through Note, which
 * files what later queries return. WatchRoot comes before those queries, as it selects the root
 * events and clears the lists.
 */
#include "tests/support/x_test_support.h"

#include <fcntl.h>
#include <gdk/gdkx.h>
#include <poll.h>
#include <signal.h>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cstring>
#include <map>
#include <thread>
#include <utility>

extern char** environ;

namespace tarvik::test {

namespace x11 {

// The property and tree reads that the client's questions are made of.

std::vector<unsigned long> WindowProperty(Display* x, unsigned long window, unsigned long property,
                                          unsigned long type) {
  Atom actualType = None;
  int actualFormat = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> values;
  // The length counts 32-bit units, so at most 4096 values are read, and a longer property is cut
  // off there.
  if (XGetWindowProperty(x, window, property, 0, 4096, False, type, &actualType, &actualFormat, &count, &remaining,
                         &data) == Success &&
      actualType == type && actualFormat == 32 && data) {
    // Xlib returns format 32 as an array of long, even where long has 64 bits, so the cast must
    // not be to a 32-bit type.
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
  if (XGetWindowProperty(x, window, property, 0, 4096, False, type, &actualType, &actualFormat, &count, &remaining,
                         &data) == Success &&
      actualType == type && actualFormat == 8 && data) {
    // Taken by count and not up to a NUL, because some text properties, such as WM_CLASS, hold
    // several strings with NULs between them.
    text.assign(reinterpret_cast<const char*>(data), count);
  }
  if (data) XFree(data);
  return text;
}

// XQueryTree lists children from bottom to top, an order that StackingOrder passes on.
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
  // The window may have gone since it was listed; the request then fails and it counts as not
  // shown.
  if (!XGetWindowAttributes(x, window, &attributes)) return false;
  return !attributes.override_redirect && attributes.map_state == IsViewable;
}

}  // namespace x11


bool WaitUntil(const std::function<bool()>& condition, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Tested before the deadline, so the condition gets at least one try, even with a timeout of
    // 0.
    if (condition()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(10));
  }
}

// ChildProcess

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const Options& options) {
  // Everything the child needs is made before the fork: after it, only
  // async-signal-safe calls are allowed.
  std::map<std::string, std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    const std::size_t equals = text.find('=');
    if (equals != std::string::npos) environment[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const std::string& change : options.environment) {
    // "NAME=value" sets and a bare "NAME" removes. The first equals sign splits, so "A=b=c" sets A
    // to "b=c".
    const std::size_t equals = change.find('=');
    if (equals == std::string::npos) {
      environment.erase(change);
    } else {
      environment[change.substr(0, equals)] = change.substr(equals + 1);
    }
  }
  std::vector<std::string> environmentLines;
  for (const auto& [name, value] : environment) environmentLines.push_back(name + "=" + value);
  std::vector<char*> envp;
  // Pointers are taken once the vector is complete; growing it later could move the strings and
  // leave them dangling.
  for (std::string& line : environmentLines) envp.push_back(line.data());
  envp.push_back(nullptr);
  std::vector<std::string> arguments = argv;
  std::vector<char*> args;
  for (std::string& argument : arguments) args.push_back(argument.data());
  args.push_back(nullptr);

  // Close-on-exec applies to the originals; the copies dup2 makes onto 0, 1 and 2 lack the flag
  // and survive execve.
  const int out = open(options.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = open(options.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t parent = getpid();

  pid_ = fork();
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent that died before prctl took effect would send no signal, so the child checks that
    // it still has the same one.
    if (getppid() != parent) _exit(127);
    // Set here and again in the parent, so the group exists whichever side runs first; Kill
    // signals the whole group.
    setpgid(0, 0);
    dup2(devNull, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    // Cleared in the child alone, so the parent's descriptor keeps its own flag for other
    // children.
    if (options.inheritFd >= 0) fcntl(options.inheritFd, F_SETFD, 0);
    // Groups go first: once the uid is given up, the process may no longer change them.
    if (options.gid >= 0 && (setgroups(0, nullptr) != 0 || setresgid(options.gid, options.gid, options.gid) != 0)) {
      _exit(126);
    }
    if (options.uid >= 0 && setresuid(options.uid, options.uid, options.uid) != 0) _exit(126);
    // execve does not search PATH, so the first argument must be a path. Status 127 means it
    // failed or the parent was gone, 126 that the ids could not be changed.
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  if (pid_ > 0) setpgid(pid_, pid_);
  close(out);
  close(err);
  close(devNull);
}

ChildProcess::~ChildProcess() { Kill(); }

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(other.status_), reaped_(other.reaped_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    Kill();
    pid_ = std::exchange(other.pid_, -1);
    status_ = other.status_;
    reaped_ = other.reaped_;
  }
  return *this;
}

bool ChildProcess::Running() {
  if (pid_ <= 0 || reaped_) return false;
  // Reaping happens here and stores the status, so Exited and ExitCode tell nothing new until
  // Running, WaitExit or Kill has seen the end.
  if (waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
  return !reaped_;
}

bool ChildProcess::WaitExit(milliseconds timeout) {
  return WaitUntil([this] { return !Running(); }, timeout);
}

bool ChildProcess::Exited() const { return reaped_ && WIFEXITED(status_); }

int ChildProcess::ExitCode() const { return Exited() ? WEXITSTATUS(status_) : -1; }

void ChildProcess::Kill() {
  if (pid_ <= 0) return;
  if (!reaped_) {
    // The negative pid reaches the group, including the child's own children that stayed in it;
    // the second call covers a child whose group was not set. A child already reaped is skipped,
    // because its pid may have been reused.
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
    reaped_ = true;
  }
  pid_ = -1;
}

// XvfbServer

bool XvfbServer::Start() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error_ = "cannot make a pipe";
    return false;
  }
  ChildProcess::Options options;
  options.inheritFd = fds[1];
  options.stderrPath = "/dev/null";
  process_ = ChildProcess({TARVIK_XVFB, "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-screen", "0",
                           "800x600x24", "-noreset"},
                          options);
  // With the parent's write end closed, read reports end of file if Xvfb dies, and the loop does
  // not wait out its 15 seconds.
  close(fds[1]);

  // Xvfb writes its display number once it takes connections.
  std::string number;
  const auto deadline = Clock::now() + milliseconds(15000);
  while (Clock::now() < deadline) {
    pollfd readable{fds[0], POLLIN, 0};
    if (poll(&readable, 1, 100) <= 0) continue;
    char c;
    const ssize_t got = read(fds[0], &c, 1);
    // The newline ends the number: "12" and a newline give display ":12".
    if (got <= 0 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (number.empty()) {
    error_ = std::string("Xvfb (") + TARVIK_XVFB + ") did not report a display";
    return false;
  }
  display_ = ":" + number;
  return true;
}

// XClient

namespace {

std::vector<unsigned long> LongProperty(Display* x, Window window, const char* name, Atom type) {
  return x11::WindowProperty(x, window, XInternAtom(x, name, False), type);
}

// Xlib's default handler ends the process, for instance on BadWindow for a window that has just
// closed. A handler holds for all connections of the process.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

XClient::XClient(const std::string& display) {
  // Null on failure; the methods check for it and do nothing or return an empty answer.
  display_ = XOpenDisplay(display.c_str());
  // Windows of other processes come and go while they are looked at.
  XSetErrorHandler(&IgnoreErrors);
}

XClient::~XClient() {
  if (display_) XCloseDisplay(display_);
}

std::vector<unsigned long> XClient::ShownWindowsOf(int pid) {
  std::vector<unsigned long> windows;
  if (!display_) return windows;
  const auto ofPid = [&](Window window) {
    const auto pids = LongProperty(display_, window, "_NET_WM_PID", XA_CARDINAL);
    return !pids.empty() && static_cast<int>(pids[0]) == pid && x11::IsShownTopLevel(display_, window);
  };
  for (Window child : x11::ChildrenOf(display_, DefaultRootWindow(display_))) {
    if (ofPid(child)) windows.push_back(child);
    // A window manager may wrap a client window in a frame, so one level below the root's children
    // is searched too.
    for (Window inner : x11::ChildrenOf(display_, child)) {
      if (ofPid(inner)) windows.push_back(inner);
    }
  }
  return windows;
}

std::vector<unsigned long> XClient::StackingOrder() {
  std::vector<unsigned long> windows;
  if (!display_) return windows;
  for (Window child : x11::ChildrenOf(display_, DefaultRootWindow(display_))) {
    if (x11::IsShownTopLevel(display_, child)) windows.push_back(child);
  }
  return windows;
}

unsigned long XClient::FocusedWindow() {
  if (!display_) return 0;
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display_, &focus, &revert);
  return focus;
}

unsigned long XClient::TransientFor(unsigned long window) {
  Window owner = None;
  if (!display_ || !XGetTransientForHint(display_, window, &owner)) return 0;
  return owner;
}

std::string XClient::Title(unsigned long window) {
  if (!display_) return {};
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(display_, window, XInternAtom(display_, "_NET_WM_NAME", False), 0, 1024, False,
                         XInternAtom(display_, "UTF8_STRING", False), &type, &format, &count, &remaining,
                         &data) == Success &&
      data && format == 8) {
    title.assign(reinterpret_cast<const char*>(data), count);
  }
  if (data) XFree(data);
  return title;
}

void XClient::Focus(unsigned long window) {
  if (!display_) return;
  XSetInputFocus(display_, window, RevertToPointerRoot, CurrentTime);
  XSync(display_, False);
}

unsigned long XClient::MapCoveringWindow() {
  if (!display_) return 0;
  const int screen = DefaultScreen(display_);
  Window window = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, 800, 600, 0,
                                      BlackPixel(display_, screen), WhitePixel(display_, screen));
  // Selected before mapping, or MapNotify could be missed and the loop below would wait forever.
  XSelectInput(display_, window, StructureNotifyMask);
  XMapRaised(display_, window);
  // The focus can be set only once the server has mapped it.
  XEvent event;
  do {
    XWindowEvent(display_, window, StructureNotifyMask, &event);
  } while (event.type != MapNotify);
  Focus(window);
  return window;
}

void XClient::Click(Point where) {
  if (!display_) return;
  // XTest input passes through the server like that of a real device, so grabs and focus apply; -1
  // means the screen the pointer is on.
  XTestFakeMotionEvent(display_, -1, where.x, where.y, CurrentTime);
  XTestFakeButtonEvent(display_, 1, True, CurrentTime);
  XTestFakeButtonEvent(display_, 1, False, CurrentTime);
  XSync(display_, False);
}

void XClient::Press(Point where) {
  if (!display_) return;
  XTestFakeMotionEvent(display_, -1, where.x, where.y, CurrentTime);
  // The button stays down until Release, so the two calls can make up a drag.
  XTestFakeButtonEvent(display_, 1, True, CurrentTime);
  XSync(display_, False);
}

void XClient::Release(Point where) {
  if (!display_) return;
  XTestFakeMotionEvent(display_, -1, where.x, where.y, CurrentTime);
  XTestFakeButtonEvent(display_, 1, False, CurrentTime);
  XSync(display_, False);
}

void XClient::Key(const char* keysymName) {
  if (!display_) return;
  // Presses the key without modifiers, so a name that needs Shift, such as "A", acts as the
  // unshifted key.
  const KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(keysymName));
  XTestFakeKeyEvent(display_, code, True, CurrentTime);
  XTestFakeKeyEvent(display_, code, False, CurrentTime);
  XSync(display_, False);
}

void XClient::RequestClose(unsigned long window) {
  if (!display_) return;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the message goes to the client that created the window, which may
  // still refuse to close.
  XSendEvent(display_, window, False, NoEventMask, &event);
  XSync(display_, False);
}

void XClient::AnnounceWindowManager(const std::vector<unsigned long>& clients) {
  if (!display_) return;
  const Window root = DefaultRootWindow(display_);
  wmCheckWindow_ = XCreateSimpleWindow(display_, root, -10, -10, 1, 1, 0, 0, 0);
  const Atom check = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
  // The check window names itself and the root names it; a client takes a window manager as
  // present when both agree.
  XChangeProperty(display_, wmCheckWindow_, check, XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&wmCheckWindow_), 1);
  XChangeProperty(display_, root, check, XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&wmCheckWindow_), 1);
  const long supported[] = {static_cast<long>(XInternAtom(display_, "_NET_ACTIVE_WINDOW", False)),
                            static_cast<long>(XInternAtom(display_, "_NET_CLIENT_LIST", False))};
  XChangeProperty(display_, root, XInternAtom(display_, "_NET_SUPPORTED", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(supported), 2);
  std::vector<long> list(clients.begin(), clients.end());
  XChangeProperty(display_, root, XInternAtom(display_, "_NET_CLIENT_LIST", False), XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
  XSync(display_, False);
}

void XClient::WatchRoot() {
  if (!display_) return;
  // Startup notification is broadcast to those that watch the root's properties.
  XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask | PropertyChangeMask);
  // Drained before clearing, so events from before the watch do not show up in the lists.
  TakeEvents();
  mapped_.clear();
  activationRequests_.clear();
  activationTimeStamps_.clear();
  startupMessages_.clear();
}

bool XClient::Ping(unsigned long window, milliseconds timeout) {
  if (!display_) return false;
  // The answer goes to the root window.
  XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask | PropertyChangeMask);
  const Atom protocols = XInternAtom(display_, "WM_PROTOCOLS", False);
  const Atom ping = XInternAtom(display_, "_NET_WM_PING", False);
  // The server time marks this ping, so a late answer to an earlier one is not taken for it.
  const long stamp = static_cast<long>(ServerTime());
  XEvent request{};
  request.xclient.type = ClientMessage;
  request.xclient.window = window;
  request.xclient.message_type = protocols;
  request.xclient.format = 32;
  request.xclient.data.l[0] = static_cast<long>(ping);
  request.xclient.data.l[1] = stamp;
  request.xclient.data.l[2] = static_cast<long>(window);
  XSendEvent(display_, window, False, NoEventMask, &request);
  XFlush(display_);
  return WaitUntil(
      [&] {
        while (XPending(display_)) {
          XEvent event;
          XNextEvent(display_, &event);
          if (event.type == ClientMessage && event.xclient.message_type == protocols &&
              static_cast<Atom>(event.xclient.data.l[0]) == ping && event.xclient.data.l[1] == stamp) {
            return true;
          }
          // Other events met while waiting are filed, or the later queries would miss them.
          Note(event);
        }
        return false;
      },
      timeout);
}

void XClient::Note(const XEvent& event) {
  if (event.type == MapNotify && !event.xmap.override_redirect) {
    mapped_.push_back(event.xmap.window);
  } else if (event.type == ClientMessage &&
             event.xclient.message_type == XInternAtom(display_, "_NET_ACTIVE_WINDOW", False)) {
    // Window and time stamp are added together, so the same index in both lists belongs to one
    // request.
    activationRequests_.push_back(event.xclient.window);
    activationTimeStamps_.push_back(static_cast<unsigned long>(event.xclient.data.l[1]));
  } else if (event.type == ClientMessage && event.xclient.format == 8 &&
             (event.xclient.message_type == XInternAtom(display_, "_NET_STARTUP_INFO_BEGIN", False) ||
              event.xclient.message_type == XInternAtom(display_, "_NET_STARTUP_INFO", False))) {
    // Each piece holds up to 20 bytes; the last one ends with the NUL.
    const char* bytes = event.xclient.data.b;
    // A text of 45 bytes comes as 20, 20 and 5 with its NUL. One of 40 needs a third piece with
    // nothing but the NUL, which has length 0 and still ends the message.
    const std::size_t length = strnlen(bytes, 20);
    startupMessages_.append(bytes, length);
    if (length < 20) startupMessages_ += '\0';
  }
}

void XClient::TakeEvents() {
  if (!display_) return;
  // The round trip brings in the events the server has sent so far, which XPending alone might not
  // see yet.
  XSync(display_, False);
  while (XPending(display_)) {
    XEvent event;
    XNextEvent(display_, &event);
    Note(event);
  }
}

std::vector<unsigned long> XClient::MappedSinceWatch() {
  // Reading does not clear the lists; they grow until the next WatchRoot.
  TakeEvents();
  return mapped_;
}

std::vector<unsigned long> XClient::ActivationRequests() {
  TakeEvents();
  return activationRequests_;
}

std::vector<unsigned long> XClient::ActivationTimeStamps() {
  TakeEvents();
  return activationTimeStamps_;
}

std::string XClient::StartupMessages() {
  TakeEvents();
  return startupMessages_;
}

unsigned long XClient::ServerTime() {
  if (!display_) return 0;
  if (!timeWindow_) {
    timeWindow_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(display_, timeWindow_, PropertyChangeMask);
  }
  const unsigned char nothing = 0;
  // Appending nothing leaves the property as it is but still causes a PropertyNotify, which
  // carries the server's time.
  XChangeProperty(display_, timeWindow_, XInternAtom(display_, "TARVIK_TEST_TIME", False), XA_STRING, 8,
                  PropModeAppend, &nothing, 0);
  XEvent event;
  XWindowEvent(display_, timeWindow_, PropertyChangeMask, &event);
  return event.xproperty.time;
}

std::string XClient::TextProperty(unsigned long window, const char* name, const char* type) {
  if (!display_) return {};
  return x11::WindowText(display_, window, XInternAtom(display_, name, False), XInternAtom(display_, type, False));
}

unsigned long XidOf(GdkWindow* window) { return window ? gdk_x11_window_get_xid(window) : 0; }

}  // namespace tarvik::test
