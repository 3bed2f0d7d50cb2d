// Lets only one copy of a given program file run. A new process that finds
// the marker held looks for the running copy's window on the X display and
// brings it to the front.
#pragma once

#include <chrono>
#include <string_view>

#include "platform/gtk/instance_marker.h"
#include "platform/gtk/x11_window_search.h"

namespace tarvik {

struct InstanceSearch {
  int attempts = 3;
  std::chrono::milliseconds pause{1000};
  // How long a busy lock on the marker is tried for.
  std::chrono::milliseconds lockBound = kMarkerLockBound;
};

enum class InstanceCheck {
  kFirstCopy,      // no other copy held the marker; this one now does
  kOtherRaised,    // another copy's window was brought to the front: end at once
  kSecondCopy,     // another copy held the marker but showed no window; this one runs too
  kUnmarkedCopy,   // no marker could be had and no copy showed a window; this one runs unmarked
};

// The start-up check of one process of `programPath`. It never waits on a
// lock for longer than the search's bound, so it ends within about
// attempts x pause + bound whatever state the marker's folder is in.
InstanceCheck CheckSingleInstance(GdkDisplay* display, std::string_view programPath, InstanceMarker& marker,
                                  const InstanceSearch& search = {});

}  // namespace tarvik
