#include "platform/gtk/single_instance.h"

#include <thread>

namespace tarvik {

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
