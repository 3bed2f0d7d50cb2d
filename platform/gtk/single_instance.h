// Lets only one copy of a given program file run. The marker is a lock file
// named after the program file's full path: every running copy holds it
// shared, and the kernel lets go of it when the process ends, however it ends.
// A new process that finds it held looks for the running copy's window on the
// X display and brings it to the front.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GdkDisplay GdkDisplay;

namespace tarvik {

// The full path of the running program file, with every "\" written as "/".
// Empty when the system cannot tell it.
std::string ProgramFilePath();

// The full path of the program file that process `pid` was started from,
// written the same way; empty when it cannot be read.
std::string ProgramFilePathOf(long pid);

// The lock file that marks copies of `programPath`: in $XDG_RUNTIME_DIR, or
// /tmp when that is unset, named after the path with "/" and "%" escaped. A
// path too long for one file name is shortened and given a hash of the whole.
std::string InstanceMarkerPath(std::string_view programPath);

class InstanceMarker {
 public:
  explicit InstanceMarker(std::string_view programPath);
  ~InstanceMarker();
  InstanceMarker(const InstanceMarker&) = delete;
  InstanceMarker& operator=(const InstanceMarker&) = delete;

  enum class Claim {
    kClaimed,        // no other copy held it; this process now does
    kHeldByAnother,  // another copy holds it; this process holds nothing
    kNoMarker,       // the lock file cannot be made, so copies cannot be told apart
  };
  // Takes the marker when no other copy holds it.
  Claim ClaimFirst();
  // Holds the marker as one more running copy, whoever else holds it.
  bool Hold();
  bool Held() const { return held_; }

  const std::string& Path() const { return path_; }

 private:
  bool Open();

  std::string path_;
  int fd_ = -1;
  bool held_ = false;
};

// The X windows of other processes started from `programPath`: each top-level
// window that is not owned by another, followed by the windows that it owns
// (their WM_TRANSIENT_FOR names it). Empty when there is none.
struct ProgramWindows {
  unsigned long main = 0;
  std::vector<unsigned long> owned;
};
ProgramWindows FindProgramWindows(GdkDisplay* display, std::string_view programPath);

// Brings a window and then the windows it owns to the foreground: through the
// window manager where one runs, else by raising and focusing them directly.
void BringToForeground(GdkDisplay* display, const ProgramWindows& windows);

struct InstanceSearch {
  int attempts = 3;
  std::chrono::milliseconds pause{1000};
};

enum class InstanceCheck {
  kFirstCopy,      // no other copy held the marker; this one now does
  kOtherRaised,    // another copy's window was brought to the front: end at once
  kSecondCopy,     // another copy held the marker but showed no window; this one runs too
};

// The start-up check of one process of `programPath`.
InstanceCheck CheckSingleInstance(GdkDisplay* display, std::string_view programPath, InstanceMarker& marker,
                                  const InstanceSearch& search = {});

}  // namespace tarvik
