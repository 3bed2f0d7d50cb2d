// What the program does when its display goes away in the middle of a run:
// a lost X connection, an X protocol error that GDK takes as fatal, a
// Wayland compositor that has gone.
#pragma once

typedef struct _GdkDisplay GdkDisplay;

namespace tarvik {

// Removes the temporary files of the replacements in flight before GDK or
// Xlib ends the process, which neither unwinds nor runs exit handlers. A lost
// X connection ends with status 1, as X clients do; GDK ends the others with
// status 1 itself. Call it once, when the display is open.
void EndCleanlyOnDisplayLoss(GdkDisplay* display);

}  // namespace tarvik
