// What the GUI and single-instance tests need around a real X server: a
// private Xvfb, child processes that cannot outlive the test, and an X client
// that looks at windows and acts as the user through XTest. Nothing here
// includes Xlib in its header, so tests can use it beside the window system.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

typedef struct _GdkWindow GdkWindow;
struct _XDisplay;
union _XEvent;

namespace tarvik::test {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Polls `condition` every few milliseconds until it holds or `timeout` passes.
bool WaitUntil(const std::function<bool()>& condition, milliseconds timeout);

// A child process in a process group of its own, killed with its group when
// the object goes and, should the test itself die, by the kernel.
class ChildProcess {
 public:
  struct Options {
    // Changes to the environment: "NAME=VALUE" sets, a bare "NAME" removes.
    std::vector<std::string> environment;
    std::string stdoutPath = "/dev/null";
    std::string stderrPath = "/dev/null";
    int inheritFd = -1;  // one more descriptor that the child keeps open
    // The user and group the child runs as, when not the test's own; it
    // then has no supplementary groups.
    int uid = -1;
    int gid = -1;
  };

  ChildProcess() = default;
  ChildProcess(const std::vector<std::string>& argv, const Options& options);
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;

  int Pid() const { return pid_; }
  bool Running();
  // Waits for the process to end; false when it still runs after `timeout`.
  bool WaitExit(milliseconds timeout);
  // The raw status from waitpid once it has ended.
  int Status() const { return status_; }
  bool Exited() const;
  int ExitCode() const;
  void Kill();

 private:
  int pid_ = -1;
  int status_ = 0;
  bool reaped_ = false;
};

// A private Xvfb that picks its own display number (-displayfd), reachable
// only through its local socket (-nolisten tcp).
class XvfbServer {
 public:
  XvfbServer() = default;
  ~XvfbServer() = default;
  // False (with the reason in Error()) when it cannot be started.
  bool Start();
  const std::string& Display() const { return display_; }
  const std::string& Error() const { return error_; }

 private:
  ChildProcess process_;
  std::string display_;
  std::string error_;
};

struct Point {
  int x;
  int y;
};

// A connection to an X display of its own, beside any that GTK holds.
class XClient {
 public:
  explicit XClient(const std::string& display);
  ~XClient();
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  bool Connected() const { return display_ != nullptr; }

  // The viewable top-level windows whose _NET_WM_PID is `pid`, including
  // those one level down (inside a frame).
  std::vector<unsigned long> ShownWindowsOf(int pid);
  // Every viewable top-level window, bottom of the stack first.
  std::vector<unsigned long> StackingOrder();
  unsigned long FocusedWindow();
  // The window that `window` is transient for, or 0.
  unsigned long TransientFor(unsigned long window);
  std::string Title(unsigned long window);

  void Focus(unsigned long window);
  // A plain window of the test's own, mapped on top and given the focus.
  unsigned long MapCoveringWindow();

  void Click(Point where);
  // The first button pressed, or released, with the pointer moved to `where` first.
  void Press(Point where);
  void Release(Point where);
  void Key(const char* keysymName);
  // The window manager's close: WM_DELETE_WINDOW sent to the window.
  void RequestClose(unsigned long window);

  // From now on, notes the top-level windows that get mapped and the
  // requests to activate a window (_NET_ACTIVE_WINDOW) sent to the root;
  // what was noted before is forgotten.
  void WatchRoot();
  // Sends the window manager's _NET_WM_PING to a window and waits for its
  // program's answer on the root; true when it came within `timeout`. Once it
  // has come, the program has done all that it did before it went back to its
  // event loop, such as raising and focusing a window it just showed.
  bool Ping(unsigned long window, milliseconds timeout);
  // The windows mapped, and those asked to be activated, since WatchRoot, in order.
  std::vector<unsigned long> MappedSinceWatch();
  std::vector<unsigned long> ActivationRequests();
  // The time stamps that those requests carried, in the same order.
  std::vector<unsigned long> ActivationTimeStamps();
  // The startup-notification messages broadcast on the root since WatchRoot,
  // put together from their pieces, each ending in a NUL.
  std::string StartupMessages();

  // The X server's time now, from a property change on a window of the test's own.
  unsigned long ServerTime();
  // An 8-bit text property of a window, such as a UTF8_STRING; empty without one.
  std::string TextProperty(unsigned long window, const char* name, const char* type = "UTF8_STRING");

  // Acts as a window manager that supports only _NET_ACTIVE_WINDOW and
  // _NET_CLIENT_LIST, with these windows in its list.
  void AnnounceWindowManager(const std::vector<unsigned long>& clients);

 private:
  void TakeEvents();
  void Note(const ::_XEvent& event);

  ::_XDisplay* display_ = nullptr;
  unsigned long wmCheckWindow_ = 0;
  std::vector<unsigned long> mapped_;
  std::vector<unsigned long> activationRequests_;
  std::vector<unsigned long> activationTimeStamps_;
  std::string startupMessages_;
  unsigned long timeWindow_ = 0;
};

// The X window id of a GDK window.
unsigned long XidOf(GdkWindow* window);

}  // namespace tarvik::test
