// The dialogs' fonts and styles: which desktop font a dialog font stands for,
// the base units that its template is laid out in, and the CSS that keeps
// the controls at their template sizes.
#pragma once

// The window system's headers come first: GLib's TRUE and FALSE macros
// must not meet their declarations.
#include "platform/windows/window_object.h"

#include <gtk/gtk.h>

#include <string>

#include "platform/gtk/gtk_owners.h"

namespace tarvik {

// The font family that a dialog font stands for on this desktop.
std::string FontFamilyOf(const std::u16string& fontName);

// The Pango font that a dialog font stands for: the desktop's interface font
// at its own size for the handheld's fonts ("System" and the like), any
// other family at the template's point size.
std::string PangoFontName(const std::u16string& fontName, int pointSize);

// The font that a dialog's controls are drawn in, its size times `scale`.
FontDescriptionPtr ScaledDialogFont(const std::u16string& fontName, int pointSize, double scale);

// The dialog font's average character width and height on `display`.
DialogBaseUnits BaseUnitsOf(GdkDisplay* display, const std::u16string& fontName, int pointSize);

// Adds the style of the dialog whose client area is named `name` (and whose
// window is named `name` + "-window") to `display`'s screen, its font sized
// by `scale`; the caller hands it back to RemoveDialogStyle.
GObjectPtr<GtkCssProvider> AddDialogStyle(GdkDisplay* display, const std::string& name,
                                          const std::u16string& fontName, int pointSize, double scale = 1.0);
// Takes a style off `display`'s screen and drops it.
void RemoveDialogStyle(GdkDisplay* display, GObjectPtr<GtkCssProvider> style);

}  // namespace tarvik
