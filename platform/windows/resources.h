// The program's resources, as the window system asks for them by ID.
//
// The program provides these functions, as a resource compiler's output would be
// linked into it: Tarvik's res/ defines them, and every program that creates a
// dialog or loads an icon links res/ (tarvik, the tests and the benchmark).
#pragma once

#include <span>

#include "platform/windows/dialog_template.h"

namespace resources {
// The dialog template with this ID, or null when the program has none.
const DialogTemplate* FindDialogTemplate(int id);
// The images of the icon with this ID, largest first; empty when the program has none.
std::span<const IconImage> FindIconImages(int id);
// The widest texts that a control of a dialog is to show whole, each the widest of
// its form; empty when the program names none. A screen that gives the dialog its
// natural size makes the control wide enough for them in its own font.
std::span<const LPCWSTR> FindTextsShownWhole(int dialogId, int controlId);
}  // namespace resources
