// The header bar's primary menu, the desktop's usual one: "Handheld Folder…"
// to choose the device root, "Forget Handheld Folder" to drop that choice and
// "About Tarvik". Beside it, the header bar's subtitle says where the files go.
// The menu button sits in the header bar, outside the dialog's tab chain.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace tarvik {

// Puts the menu into the window's header bar and keeps the subtitle up with
// the device root: when mounts come and go, when a choice is made or dropped,
// and when the window takes the focus. Call it once the window's client area
// has its size request: the subtitle is cut short to keep the bar within it.
// It all goes with the window.
void AddHeaderMenu(GtkWindow* window, GtkHeaderBar* headerBar);

// The subtitle for the device root as it is now: the volume's name or the
// folder's display name when the handheld's folders are there, else
// "No handheld found".
std::string DeviceRootSubtitle();

}  // namespace tarvik
