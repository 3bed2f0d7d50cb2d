#include "platform/gtk/display_loss.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include "platform/files/device_files.h"

namespace tarvik {

namespace {

// Nothing more can be drawn or unwound through a lost display, and Xlib does
// not let the process go on: only names kept aside for this are removed.
int OnDisplayLost(Display*) {
  files::RemoveOpenTemporariesAtExit();
  _exit(1);
}

}  // namespace

void EndCleanlyOnDisplayLoss() { XSetIOErrorHandler(&OnDisplayLost); }

}  // namespace tarvik
