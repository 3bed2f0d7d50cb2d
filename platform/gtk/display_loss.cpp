#include "platform/gtk/display_loss.h"

// The file tree's header comes first: GLib's TRUE and FALSE macros must not
// meet the window system's declarations of them.
#include "platform/files/device_files.h"
#include "platform/gtk/display_backends.h"

#include <glib.h>

namespace tarvik {

namespace {

GdkDisplay* display_ = nullptr;

// Only names kept aside for this are removed: nothing else can be trusted
// once the toolkit is on its way out.
void RemoveTemporaries() { files::RemoveOpenTemporariesAtExit(); }

// GDK says why before it ends the process for a fatal X error or a lost
// Wayland connection, and it says so through GLib's log: the last moment
// at which the program still runs.
GLogWriterOutput WriteLog(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
  constexpr int kSaid = G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE;
  if ((level & kSaid) != 0 && (InsideX11ErrorHandler() || WaylandConnectionLost(display_))) RemoveTemporaries();
  return g_log_writer_default(level, fields, count, nullptr);
}

}  // namespace

void EndCleanlyOnDisplayLoss(GdkDisplay* display) {
  display_ = display;
  RunBeforeFatalX11Errors(display, &RemoveTemporaries);
  g_log_set_writer_func(&WriteLog, nullptr, nullptr);
}

}  // namespace tarvik
