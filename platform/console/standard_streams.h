// The process's standard output as tarvik-fetch writes to it.
#pragma once

#include <optional>

#include "platform/console/terminal_line.h"

namespace tarvik::console {

// A reader that goes away early (a closed pipe, "| head -1") makes the writes
// fail from then on instead of ending the process.
void KeepRunningWithoutAReader();

// How standard output rewrites a progress line, when it is a terminal that can.
std::optional<LineRewrite> StandardOutputRewrite();

}  // namespace tarvik::console
