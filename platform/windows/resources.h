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
}  // namespace resources
