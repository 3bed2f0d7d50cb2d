// A mounted volume that holds the handheld's folders: the handheld's storage
// or its card, mounted by the desktop.
#pragma once

#include <optional>
#include <string>

namespace tarvik::files {

struct MountedVolume {
  std::string folder;  // the mount point
  std::string name;    // GIO's name for it, as a file manager shows it
};

// Among the mounts that GIO would show a person (g_unix_mount_guess_should_display:
// /media/..., /run/media/$USER/..., below the home folder, no system file
// systems, no dot folders), the one mounted last whose root holds
// "Application Data/Global Locate". "Last" is the order of the kernel's
// mount table (/proc/self/mountinfo), which lists each mount after those that
// were there before it. Empty when none qualifies.
std::optional<MountedVolume> FindHandheldVolume();

}  // namespace tarvik::files
