// Reading what the GTK screen shows, for the in-process GUI tests.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace tarvik::test {

// The message box that is on the screen now, or null.
inline GtkWidget* OpenMessageBox() {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item; item = item->next) {
    auto* widget = static_cast<GtkWidget*>(item->data);
    if (GTK_IS_MESSAGE_DIALOG(widget) && gtk_widget_get_mapped(widget)) found = widget;
  }
  g_list_free(windows);
  return found;
}

// A string property of a GObject, "" when it is unset.
inline std::string PropertyText(gpointer object, const char* property) {
  gchar* value = nullptr;
  g_object_get(object, property, &value, nullptr);
  std::string text = value ? value : "";
  g_free(value);
  return text;
}

}  // namespace tarvik::test
