// What the program does when its X connection is lost in the middle of a run.
#pragma once

namespace tarvik {

// Replaces GDK's X I/O error handler, which ends the process with exit() and
// leaves the temporary files of the replacements in flight behind, with one
// that removes them and ends with status 1, as X clients do. Call it once the
// display is open.
void EndCleanlyOnDisplayLoss();

}  // namespace tarvik
