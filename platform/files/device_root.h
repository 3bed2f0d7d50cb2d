// Which folder of the host stands for the handheld's root, and how it was
// chosen. The first of these that is there wins:
//   1. a folder given to the process itself (tarvik-fetch's --device-root);
//   2. TARVIK_DEVICE_ROOT;
//   3. the folder the person chose in the window's menu, kept in
//      $XDG_CONFIG_HOME/tarvik/tarvik.conf (see device_choice.h);
//   4. a mounted volume that holds "Application Data/Global Locate" at its
//      root (see mounted_volume.h);
//   5. $XDG_DATA_HOME/tarvik/device (~/.local/share/tarvik/device).
// The first three win whether or not their folder exists: a choice that
// points nowhere is reported, not passed over.
#pragma once

#include <optional>
#include <string>

namespace tarvik::files {

enum class RootSource {
  kNone,           // nothing could be worked out: no XDG_DATA_HOME and no HOME
  kCommandLine,    // given to the process with SetCommandLineDeviceRoot
  kEnvironment,    // TARVIK_DEVICE_ROOT
  kSavedChoice,    // the folder chosen in the window's menu
  kMountedVolume,  // a mounted volume that holds the handheld's folders
  kDefaultFolder,  // $XDG_DATA_HOME/tarvik/device
};

struct DeviceRoot {
  std::string folder;  // empty only with kNone
  RootSource source = RootSource::kNone;
  // What a person calls it: the volume's name, else the folder's display name.
  std::string displayName;
};

// Works the device root out afresh from the sources above, so a handheld
// plugged in or a choice made since the last call counts. It reads the mount
// table and a small key file, cheap enough to call for every file.
DeviceRoot FindDeviceRoot();

// A folder that goes before every other source for the rest of the process;
// an empty one lifts it. tarvik-fetch sets its --device-root here.
void SetCommandLineDeviceRoot(const std::string& folder);

// Holds the root as it was found, with its source and name, for every later
// call until it is let go (an empty one): one run of tarvik-fetch's watch then
// writes all its files to the handheld it started with, whatever is plugged in
// meanwhile. It goes before every source, the process's own folder too.
void HoldDeviceRoot(const std::optional<DeviceRoot>& root);

// Whether the folder holds "Application Data/Global Locate", looked up by the
// folder's own file system: where the file system folds case (FAT, exFAT),
// "APPLICATION DATA/global locate" counts, exactly when the downloads' own
// look-ups would find it.
bool HoldsHandheldFolders(const std::string& folder);

// The first of the root and the two folders that the downloads write into
// ("Application Data/Global Locate/Gpsct" and ".../Lto Manager") that is not a
// folder, as a host path; empty when all three are there.
std::string MissingDeviceFolder(const std::string& root);

// How the root was chosen, in a few words for a person: "--device-root",
// "TARVIK_DEVICE_ROOT", "the folder saved in /home/u/.config/tarvik/tarvik.conf",
// "the mounted volume HANDHELD", "the default folder (no handheld is mounted)".
std::string DescribeRootSource(const DeviceRoot& root);

// Who tells the person what to do when no handheld is found: the window,
// which offers its menu, or tarvik-fetch, which offers its options.
enum class RootAdvice { kWindowMenu, kCommandLine };
void SetRootAdvice(RootAdvice advice);

// The sentences that follow a failure to write below the root: how the root
// was chosen and what to do about it, as the program set by SetRootAdvice
// offers (the window's by default).
std::string DeviceRootAdvice(const DeviceRoot& root);

}  // namespace tarvik::files
