#include "platform/gtk/display_backends.h"

#include <gtk/gtk.h>

#ifdef GDK_WINDOWING_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <unistd.h>
#endif

#include <charconv>
#include <cstring>

namespace tarvik {

#ifdef GDK_WINDOWING_X11

namespace {

void (*cleanUp_)() = nullptr;

// Nothing more can be drawn or unwound through a lost connection, and Xlib
// does not let the process go on.
int OnConnectionLost(Display*) {
  if (cleanUp_) cleanUp_();
  _exit(1);
}

// The time of the launch in a startup id, which ends in "_TIME" and the time
// stamp; 0 when it carries none.
std::uint32_t LaunchTime(const std::string& startupId) {
  const std::size_t at = startupId.rfind("_TIME");
  if (at == std::string::npos) return 0;
  const char* digits = startupId.data() + at + 5;
  const char* end = startupId.data() + startupId.size();
  std::uint32_t time = 0;
  const auto [last, error] = std::from_chars(digits, end, time);
  return error == std::errc() && last == end ? time : 0;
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

std::uint32_t ActivationTime(GtkWindow* window, const std::string& startupId) {
  GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdkWindow || !GDK_IS_X11_WINDOW(gdkWindow)) return GDK_CURRENT_TIME;
  GdkScreen* screen = gdk_window_get_screen(gdkWindow);
  if (gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_ACTIVE_WINDOW"))) {
    if (const std::uint32_t launched = LaunchTime(startupId)) return launched;
  }
  return static_cast<std::uint32_t>(ServerTime(GDK_WINDOW_XDISPLAY(gdkWindow)));
}

void RunBeforeX11ConnectionLoss(GdkDisplay* display, void (*cleanUp)()) {
  if (!display || !GDK_IS_X11_DISPLAY(display)) return;
  cleanUp_ = cleanUp;
  // It replaces GDK's handler, which ends the process the same way.
  XSetIOErrorHandler(&OnConnectionLost);
}

#else

std::uint32_t ActivationTime(GtkWindow*, const std::string&) { return GDK_CURRENT_TIME; }
void RunBeforeX11ConnectionLoss(GdkDisplay*, void (*)()) {}

#endif

}  // namespace tarvik
