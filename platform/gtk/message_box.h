// The handheld's message boxes as GTK message dialogs.
#pragma once

// The window system's headers come first: GLib's TRUE and FALSE macros
// must not meet their declarations.
#include "platform/windows/window_object.h"

#include <gtk/gtk.h>

#include <string>

namespace tarvik {

// Shows a modal message box over `parent` (may be null) with the icon and
// the one OK button that `type` asks for, and returns once the user has
// dismissed it, with the button pressed.
int RunMessageBox(GtkWindow* parent, const std::u16string& text, const std::u16string& caption, UINT type);

}  // namespace tarvik
