// The marker that tells running copies of one program file apart: a lock
// file named after the program file's full path. Every running copy holds it
// shared, and the kernel lets go of it when the process ends, however it ends.
//
// The marker lives in a folder that only the user can reach, so no other
// user can take its lock or plant a file in its place; no lock is waited on
// for longer than a short bound.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace tarvik {

// The full path of the running program file, with every "\\" written as "/".
// Empty when the system cannot tell it.
std::string ProgramFilePath();

// The full path of the program file that process `pid` was started from,
// written the same way; empty when it cannot be read.
std::string ProgramFilePathOf(long pid);

// The folder for the markers: $XDG_RUNTIME_DIR when it is a real folder of
// the user's own that nobody else can reach, else the folder "tarvik-UID" in
// $TMPDIR (or /tmp), made for the purpose and checked the same way. Empty
// when neither will do.
std::string InstanceMarkerFolder();

// The lock file that marks copies of `programPath`, in InstanceMarkerFolder(),
// named after the path with "/" and "%" escaped. A path too long for one file
// name is shortened and given a hash of the whole. Empty without a folder.
std::string InstanceMarkerPath(std::string_view programPath);

// How long a lock on the marker is tried for before it counts as held.
inline constexpr std::chrono::milliseconds kMarkerLockBound{500};

class InstanceMarker {
 public:
  explicit InstanceMarker(std::string_view programPath);
  ~InstanceMarker();
  InstanceMarker(const InstanceMarker&) = delete;
  InstanceMarker& operator=(const InstanceMarker&) = delete;

  enum class Claim {
    kClaimed,        // no other copy held it; this process now does
    kHeldByAnother,  // another copy holds it, or is claiming it; this process holds nothing
    kNoMarker,       // no marker can be made or trusted, so copies cannot be told apart by it
  };
  // Takes the marker when no other copy holds it. A claim that another
  // process keeps busy for longer than `bound` counts as another copy's.
  Claim ClaimFirst(std::chrono::milliseconds bound = kMarkerLockBound);
  // Holds the marker as one more running copy, whoever else holds it; false
  // when that cannot be had within `bound`.
  bool Hold(std::chrono::milliseconds bound = kMarkerLockBound);
  bool Held() const { return held_; }

  const std::string& Path() const { return path_; }

 private:
  bool Open();

  std::string baseName_;
  std::string path_;
  int folderFd_ = -1;
  int fd_ = -1;
  bool held_ = false;
};

}  // namespace tarvik
