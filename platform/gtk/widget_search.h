// Finding a widget that GTK builds inside another (the header bar's close button, its
// subtitle label), which GTK gives no accessor for.
#pragma once

#include <gtk/gtk.h>

namespace tarvik {

// The first widget at or below root, depth first, of the given type with the given style class.
GtkWidget* FindStyledDescendant(GtkWidget* root, GType type, const char* styleClass);

}  // namespace tarvik
