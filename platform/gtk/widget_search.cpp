/*
 * Walks the widget tree with an explicit stack instead of recursion, testing each widget before
 * its children are pushed.
 */
#include "platform/gtk/widget_search.h"

#include <vector>

namespace tarvik {

GtkWidget* FindStyledDescendant(GtkWidget* root, GType type, const char* styleClass) {
  std::vector<GtkWidget*> pending{root};
  while (!pending.empty()) {
    // The last one pushed comes off first: of siblings pushed as A, B, all of B's subtree is
    // searched before A.
    GtkWidget* widget = pending.back();
    pending.pop_back();
    if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type) &&
        gtk_style_context_has_class(gtk_widget_get_style_context(widget), styleClass)) {
      return widget;
    }
    if (GTK_IS_CONTAINER(widget)) {
      // forall, not foreach: the bar's own boxes are internal children.
      gtk_container_forall(
          GTK_CONTAINER(widget),
          [](GtkWidget* child, gpointer list) { static_cast<std::vector<GtkWidget*>*>(list)->push_back(child); },
          &pending);
    }
  }
  return nullptr;
}

}  // namespace tarvik
