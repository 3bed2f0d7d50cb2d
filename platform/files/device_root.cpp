/*
 * Tries the possible device roots in turn and returns the first that yields a folder. What lasts
 * between calls is a held root, the command line's folder and the advice setting; these are
 * process-wide and share one mutex, released before the environment, the saved choice or the
 * mounts are consulted. The folder tests walk directories by descriptor and also decide which
 * mounted volume qualifies. The message functions work from the DeviceRoot they are given and
 * start no search of their own.
 */
#include "platform/files/device_root.h"

// The window system's headers come first: GLib's TRUE and FALSE macros
// must not meet their declarations.
#include "platform/files/device_choice.h"
#include "platform/files/device_files.h"
#include "platform/files/mounted_volume.h"
#include "platform/windows/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <glib.h>

#include <cstdlib>
#include <initializer_list>
#include <mutex>

namespace tarvik::files {

namespace {

std::mutex settingsLock;
std::string commandLineRoot;
// Engaged means held, even when the root inside has an empty folder: a held kNone also ends the
// search.
std::optional<DeviceRoot> heldRoot;
RootAdvice rootAdvice = RootAdvice::kWindowMenu;

// An unset variable and one set to nothing both give "", so an empty XDG_DATA_HOME falls through
// to HOME.
std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string DefaultFolder() {
  if (const std::string data = Environment("XDG_DATA_HOME"); !data.empty()) return data + "/tarvik/device";
  if (const std::string home = Environment("HOME"); !home.empty()) return home + "/.local/share/tarvik/device";
  return "";
}

// For display only: GLib may replace bytes that are not valid UTF-8, so the result must not be
// used to open anything. "/media/u/CARD" gives "CARD".
std::string DisplayNameOf(const std::string& folder) {
  g_autofree gchar* name = g_filename_display_basename(folder.c_str());
  return name ? name : folder;
}

DeviceRoot FolderRoot(std::string folder, RootSource source) {
  // Taken before the move below, which leaves `folder` without its text.
  std::string name = DisplayNameOf(folder);
  return DeviceRoot{std::move(folder), source, std::move(name)};
}

// Opens each name below `folder` in turn, as the downloads' own walk does: a
// link on the way counts as no folder, since the walk refuses it.
bool IsFolderBelow(const std::string& folder, std::initializer_list<const char*> names) {
  // No O_NOFOLLOW here, unlike in the loop: the root itself may be a link. With no names, this
  // open is the whole test.
  UniqueFd current(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (const char* name : names) {
    if (!current.valid()) return false;
    // The openat runs before the assignment replaces `current`, so the parent's descriptor is
    // still open when it is needed.
    current = UniqueFd(openat(current.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return current.valid();
}

}  // namespace

DeviceRoot FindDeviceRoot() {
  {
    const std::lock_guard<std::mutex> lock(settingsLock);
    // Copied under the lock, as another thread may replace the held root.
    if (heldRoot) return *heldRoot;
    if (!commandLineRoot.empty()) return FolderRoot(commandLineRoot, RootSource::kCommandLine);
  }
  if (std::string folder = Environment("TARVIK_DEVICE_ROOT"); !folder.empty()) {
    return FolderRoot(std::move(folder), RootSource::kEnvironment);
  }
  if (std::string folder = SavedDeviceRoot(); !folder.empty()) {
    return FolderRoot(std::move(folder), RootSource::kSavedChoice);
  }
  if (std::optional<MountedVolume> volume = FindHandheldVolume()) {
    return DeviceRoot{std::move(volume->folder), RootSource::kMountedVolume, std::move(volume->name)};
  }
  if (std::string folder = DefaultFolder(); !folder.empty()) {
    return FolderRoot(std::move(folder), RootSource::kDefaultFolder);
  }
  return DeviceRoot{};
}

void SetCommandLineDeviceRoot(const std::string& folder) {
  const std::lock_guard<std::mutex> lock(settingsLock);
  commandLineRoot = folder;
}

void HoldDeviceRoot(const std::optional<DeviceRoot>& root) {
  const std::lock_guard<std::mutex> lock(settingsLock);
  heldRoot = root;
}

// The two folders below "Global Locate" are not required, so a volume without them still qualifies
// and MissingDeviceFolder names what it lacks.
bool HoldsHandheldFolders(const std::string& folder) {
  return IsFolderBelow(folder, {"Application Data", "Global Locate"});
}

std::string MissingDeviceFolder(const std::string& root) {
  if (!IsFolderBelow(root, {})) return root;
  // Only the reported text is trimmed: "/mnt/card//" becomes "/mnt/card", and "/" becomes an empty
  // base, giving "/Application Data" with one slash.
  std::string trimmed = root;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const std::string base = trimmed == "/" ? "" : trimmed;
  // The folders in the order the walk meets them, so the first missing one is named.
  if (!IsFolderBelow(root, {"Application Data"})) return base + "/Application Data";
  if (!IsFolderBelow(root, {"Application Data", "Global Locate"})) return base + "/Application Data/Global Locate";
  for (const char* last : {"Gpsct", "Lto Manager"}) {
    if (!IsFolderBelow(root, {"Application Data", "Global Locate", last})) {
      return base + "/Application Data/Global Locate/" + last;
    }
  }
  return "";
}

std::string DescribeRootSource(const DeviceRoot& root) {
  switch (root.source) {
    case RootSource::kCommandLine:
      return "--device-root";
    case RootSource::kEnvironment:
      return "TARVIK_DEVICE_ROOT";
    case RootSource::kSavedChoice:
      return "the folder saved in " + ChoiceFilePath();
    case RootSource::kMountedVolume:
      return "the mounted volume " + root.displayName;
    case RootSource::kDefaultFolder:
      return "the default folder (no handheld is mounted)";
    case RootSource::kNone:
      break;
  }
  return "nowhere: neither XDG_DATA_HOME nor HOME is set";
}

void SetRootAdvice(RootAdvice advice) {
  const std::lock_guard<std::mutex> lock(settingsLock);
  rootAdvice = advice;
}

std::string DeviceRootAdvice(const DeviceRoot& root) {
  RootAdvice advice;
  {
    const std::lock_guard<std::mutex> lock(settingsLock);
    advice = rootAdvice;
  }
  const std::string chosen = "The device root comes from " + DescribeRootSource(root) + ". ";
  // Tested before the environment case because --device-root outranks TARVIK_DEVICE_ROOT, so this
  // advice works even while the variable is set.
  if (advice == RootAdvice::kCommandLine) {
    return chosen + "Connect the handheld, or name its folder with --device-root.";
  }
  // The variable goes before the menu, so a choice in the menu would change nothing.
  if (root.source == RootSource::kEnvironment) {
    return chosen + "Point it at the handheld's folder, or unset it to choose the folder in the menu.";
  }
  return chosen + "Connect the handheld, or choose its folder with \u201cHandheld Folder\u2026\u201d in the menu.";
}

}  // namespace tarvik::files

std::string DeviceRootFolder() { return tarvik::files::FindDeviceRoot().folder; }
