/*
 * Passes an activation token to GDK and detects a dead compositor connection, checking the
 * display's type at run time; without Wayland support in GDK, both calls compile to no-ops.
 */
#include "platform/gtk/display_backends.h"

#include <gtk/gtk.h>

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#include <poll.h>
#endif

namespace tarvik {

#ifdef GDK_WINDOWING_WAYLAND

void UseActivationToken(GdkDisplay* display, const char* token) {
  if (display && GDK_IS_WAYLAND_DISPLAY(display) && token && *token) {
    gdk_wayland_display_set_startup_notification_id(display, token);
  }
}

bool WaylandConnectionLost(GdkDisplay* display) {
  if (!display || !GDK_IS_WAYLAND_DISPLAY(display)) return false;
  wl_display* connection = gdk_wayland_display_get_wl_display(display);
  if (!connection) return false;
  if (wl_display_get_error(connection) != 0) return true;
  // A compositor that has gone leaves the socket hung up before anyone has
  // read from it.
  pollfd socket{wl_display_get_fd(connection), 0, 0};
  // Requesting no events suffices, since poll reports POLLHUP and POLLERR regardless; the zero
  // timeout keeps the calling log writer from blocking, and a failed poll (-1) counts as not lost.
  return poll(&socket, 1, 0) > 0 && (socket.revents & (POLLHUP | POLLERR)) != 0;
}

#else

void UseActivationToken(GdkDisplay*, const char*) {}
bool WaylandConnectionLost(GdkDisplay*) { return false; }

#endif

}  // namespace tarvik
