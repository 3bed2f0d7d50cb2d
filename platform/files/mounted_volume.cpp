#include "platform/files/mounted_volume.h"

#include <gio/gunixmounts.h>

#include "platform/files/device_root.h"

namespace tarvik::files {

std::optional<MountedVolume> FindHandheldVolume() {
  std::optional<MountedVolume> found;
  g_autolist(GUnixMountEntry) mounts = g_unix_mounts_get(nullptr);
  // GIO lists the mounts in the kernel's order, so the last one to qualify was mounted last.
  for (GList* item = mounts; item; item = item->next) {
    auto* mount = static_cast<GUnixMountEntry*>(item->data);
    if (!g_unix_mount_guess_should_display(mount)) continue;
    const char* path = g_unix_mount_get_mount_path(mount);
    if (!path || !HoldsHandheldFolders(path)) continue;
    g_autofree gchar* name = g_unix_mount_guess_name(mount);
    found = MountedVolume{path, name ? name : path};
  }
  return found;
}

}  // namespace tarvik::files
