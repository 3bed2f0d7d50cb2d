// What only one kind of display needs. Each function does nothing, or what
// fits, on a display of the other kind, so that its callers stay the same on
// Wayland and on X11. The X11 calls are in display_x11.cpp, the only file
// with X11 headers; the Wayland ones in display_wayland.cpp.
#pragma once

#include <cstdint>
#include <string>

typedef struct _GdkDisplay GdkDisplay;
typedef struct _GtkWindow GtkWindow;

namespace tarvik {

// Wayland: the activation token with which the next window presented asks
// the compositor for the focus.
void UseActivationToken(GdkDisplay* display, const char* token);

// The time stamp with which a window is brought to the front for an
// activation whose launch had `startupId`. X11: the launch's time where a
// window manager activates windows (it takes a request without a real time
// stamp for a buggy client's), else the X server's time now (the server
// ignores a focus change older than the last one). Elsewhere 0, "now".
std::uint32_t ActivationTime(GtkWindow* window, const std::string& startupId);

// X11: `cleanUp` runs before the process ends, with status 1, for a lost
// connection.
void RunBeforeX11ConnectionLoss(GdkDisplay* display, void (*cleanUp)());

// Wayland: whether the connection to the compositor has failed or been
// closed, after which GDK ends the process.
bool WaylandConnectionLost(GdkDisplay* display);

}  // namespace tarvik
