// Owners for what GLib, GDK and Pango hand out and the screen keeps beyond
// one block: each releases its object when it goes, so no path can forget
// the release or make it twice. A block's own temporaries use GLib's
// g_autoptr and g_autofree instead.
#pragma once

#include <gtk/gtk.h>

#include <memory>

namespace tarvik {

struct GObjectRelease {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// A reference to a GObject of type T, released when the pointer goes.
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectRelease>;

struct GdkEventRelease {
  void operator()(GdkEvent* event) const { gdk_event_free(event); }
};

// A copy of a GDK event, freed when the pointer goes.
using GdkEventPtr = std::unique_ptr<GdkEvent, GdkEventRelease>;

struct FontDescriptionRelease {
  void operator()(PangoFontDescription* font) const { pango_font_description_free(font); }
};

using FontDescriptionPtr = std::unique_ptr<PangoFontDescription, FontDescriptionRelease>;

struct FontMetricsRelease {
  void operator()(PangoFontMetrics* metrics) const { pango_font_metrics_unref(metrics); }
};

using FontMetricsPtr = std::unique_ptr<PangoFontMetrics, FontMetricsRelease>;

}  // namespace tarvik
