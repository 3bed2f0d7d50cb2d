// Icons loaded from the program's resources.
#pragma once

#include <span>

#include "platform/windows/dialog_template.h"
#include "platform/windows/types.h"

struct IconObject {
  int id;
  std::span<const IconImage> images;
};

// The icon resource with this ID, or null when the program has none. Icons
// live as long as the process, as shared icons do on the handheld.
HICON LoadIcon(int id);
