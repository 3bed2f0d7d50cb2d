// Looks for another process's windows on the X display and brings them to
// the front. The X11 headers stay in the source file; the window and atom
// ids that Xlib calls Window and Atom are unsigned longs here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

typedef struct _GdkDisplay GdkDisplay;
typedef struct _GdkWindow GdkWindow;
struct _XDisplay;

namespace tarvik {

// Records on a copy's top-level window the program file it was started
// from, as the search below looks for it. Set before the window is shown.
void RecordProgramPath(GdkWindow* window, std::string_view programPath);

// The X windows of other processes started from `programPath`: each top-level
// window that is not owned by another and whose process was started from it,
// as the window records or else as the system tells, followed by the windows
// that it owns (their WM_TRANSIENT_FOR names it). Empty when there is none.
struct ProgramWindows {
  unsigned long main = 0;
  std::vector<unsigned long> owned;
};
ProgramWindows FindProgramWindows(GdkDisplay* display, std::string_view programPath);

// Brings a window and then the windows it owns to the foreground: through the
// window manager where one runs, else by raising and focusing them directly,
// with a time stamp from the X server (or from the launch) either way.
void BringToForeground(GdkDisplay* display, const ProgramWindows& windows);

// The time stamp that a request to bring a window to the front carries: the
// time of the launch when the desktop told it, else the X server's time now.
unsigned long RaiseTime(GdkDisplay* display);

// The property and tree reads that the search is made of, for anything else
// that looks at windows the same way.
namespace x11 {

// One 32-bit property of a window of type `type`; empty when the window has
// none of that type.
std::vector<unsigned long> WindowProperty(_XDisplay* x, unsigned long window, unsigned long property,
                                          unsigned long type);
// One 8-bit property of a window of type `type`, as bytes; empty when the
// window has none of that type.
std::string WindowText(_XDisplay* x, unsigned long window, unsigned long property, unsigned long type);
// The children of a window, bottom of the stack first.
std::vector<unsigned long> ChildrenOf(_XDisplay* x, unsigned long window);
// Whether a window is viewable and not one that the window manager leaves alone.
bool IsShownTopLevel(_XDisplay* x, unsigned long window);
// The top-level windows: the window manager's list where it keeps one, else
// the root's viewable children and theirs.
std::vector<unsigned long> TopLevelWindows(_XDisplay* x);

}  // namespace x11

}  // namespace tarvik
