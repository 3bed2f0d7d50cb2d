#include "platform/gtk/single_instance.h"

#include <gdk/gdkx.h>

#include <thread>

namespace tarvik {

namespace {

// Brings the running copy's windows to the front when it shows any.
bool RaiseRunningCopy(GdkDisplay* display, std::string_view programPath) {
  const ProgramWindows windows = FindProgramWindows(display, programPath);
  if (!windows.main) return false;
  BringToForeground(display, windows);
  // This process shows nothing, so it ends the launch's busy cursor itself.
  if (const char* startup = gdk_x11_display_get_startup_notification_id(display)) {
    gdk_display_notify_startup_complete(display, startup);
  }
  // The process ends right after this without closing the display, and the
  // server drops what it has not yet read from a connection that has gone:
  // a flush alone sometimes lost the startup message. A round trip returns
  // only once the server has carried out everything sent before it.
  gdk_display_sync(display);
  return true;
}

}  // namespace

InstanceCheck CheckSingleInstance(GdkDisplay* display, std::string_view programPath, InstanceMarker& marker,
                                  const InstanceSearch& search) {
  const InstanceMarker::Claim claim = marker.ClaimFirst(search.lockBound);
  if (claim == InstanceMarker::Claim::kClaimed) return InstanceCheck::kFirstCopy;
  if (claim == InstanceMarker::Claim::kNoMarker) {
    // Without a marker a copy that is still starting cannot be told from
    // none, but a running copy's window still can; one look needs no wait.
    return RaiseRunningCopy(display, programPath) ? InstanceCheck::kOtherRaised : InstanceCheck::kUnmarkedCopy;
  }

  for (int attempt = 0; attempt < search.attempts; ++attempt) {
    if (RaiseRunningCopy(display, programPath)) return InstanceCheck::kOtherRaised;
    std::this_thread::sleep_for(search.pause);
  }
  marker.Hold(search.lockBound);
  return InstanceCheck::kSecondCopy;
}

}  // namespace tarvik
