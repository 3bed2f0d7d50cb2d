#include "platform/gtk/display_loss.h"

// The file tree's header comes first: GLib's TRUE and FALSE macros must not
// meet the window system's declarations of them.
#include "platform/files/device_files.h"
#include "platform/gtk/display_backends.h"

#include <glib.h>

#include <string_view>

namespace tarvik {

namespace {

GdkDisplay* display_ = nullptr;

// Only names kept aside for this are removed: nothing else can be trusted
// once the toolkit is on its way out.
void RemoveTemporaries() { files::RemoveOpenTemporariesAtExit(); }

// The value of one field of a log message; empty when it has none.
std::string_view FieldOf(const GLogField* fields, gsize count, std::string_view key) {
  for (gsize i = 0; i < count; ++i) {
    if (key == fields[i].key && fields[i].value) {
      return fields[i].length < 0 ? std::string_view(static_cast<const char*>(fields[i].value))
                                  : std::string_view(static_cast<const char*>(fields[i].value),
                                                     static_cast<std::size_t>(fields[i].length));
    }
  }
  return {};
}

// GDK ends the process for an X protocol error it did not expect right
// after this warning, from its own X error handler. That handler cannot be
// wrapped: GDK sets it again around each of its error traps, and an error
// may arrive while one is pushed. Its warning is the one hook left.
bool IsFatalX11Error(GLogLevelFlags level, const GLogField* fields, gsize count) {
  if ((level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_WARNING)) == 0) return false;
  return FieldOf(fields, count, "GLIB_DOMAIN") == "Gdk" &&
         FieldOf(fields, count, "MESSAGE").find("received an X Window System error") != std::string_view::npos;
}

// GDK says why before it ends the process for a fatal X error or a lost
// Wayland connection, and it says so through GLib's log: the last moment
// at which the program still runs.
GLogWriterOutput WriteLog(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
  constexpr int kSaid = G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE;
  if ((level & kSaid) != 0 && (IsFatalX11Error(level, fields, count) || WaylandConnectionLost(display_))) {
    RemoveTemporaries();
  }
  return g_log_writer_default(level, fields, count, nullptr);
}

}  // namespace

void EndCleanlyOnDisplayLoss(GdkDisplay* display) {
  display_ = display;
  RunBeforeX11ConnectionLoss(display, &RemoveTemporaries);
  g_log_set_writer_func(&WriteLog, nullptr, nullptr);
}

}  // namespace tarvik
