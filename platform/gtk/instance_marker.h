// The marker that tells running copies of one program file apart: a lock
// file named after the program file's full path. Every running copy holds it
// shared, and the kernel lets go of it when the process ends, however it ends.
#pragma once

#include <string>
#include <string_view>

namespace tarvik {

// The full path of the running program file, with every "\\" written as "/".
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

}  // namespace tarvik
