// The handheld's message boxes as GTK message dialogs.
#pragma once

// The window system's headers come first: GLib's TRUE and FALSE macros
// must not meet their declarations.
#include "platform/windows/screen.h"

#include <gtk/gtk.h>

#include <string>

namespace tarvik {

// Shows a modal message box over `parent` (may be null) with the icon and
// the one OK button that the type asks for: the text as its primary text,
// the detail below it as the secondary text and its accessible description,
// the caption as its title. Returns once the user has dismissed it, with the
// button pressed.
int RunMessageBox(GtkWindow* parent, const MessageBoxContent& content);

}  // namespace tarvik
