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
// when the window takes the focus and when a user action on a dialog ends. Call it once the window's client area
// has its size request: the subtitle is cut short to keep the bar within it.
// It all goes with the window.
void AddHeaderMenu(GtkWindow* window, GtkHeaderBar* headerBar);

// Brings the subtitle up to the device root and its files as they are now,
// for a window that has the menu; nothing for one without.
void RefreshHeaderMenu(GtkWindow* window);

// The subtitle for the device root as it is now: the volume's name or the
// folder's display name when the handheld's folders are there, with the orbit
// data's age ("HANDHELD · data 3 days old", "HANDHELD · no orbit data"), else
// "No handheld found".
std::string DeviceRootSubtitle();

}  // namespace tarvik
